#pragma once

// Net-SNMP's headers, in the order they must be included.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/mib_modules.h>
#include <net-snmp/library/large_fd_set.h>
// clang-format on

#include "AgentOids.hpp"

// Net-SNMP's oid type has the platform's long width; our OIDs are fixed 32-bit values.
inline std::vector<oid> toNetSnmp(const agentoids::Oid& in) { return {in.begin(), in.end()}; }
