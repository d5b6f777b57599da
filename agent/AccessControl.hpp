#pragma once

#include "SensorModel.hpp"

// SNMP access by community: the read-only and read-write communities map onto fixed security
// names, so the VACM tables never show a community string. An empty community and the trap
// community (unless it is also a request community) grant nothing.
namespace snmpaccess {

inline constexpr const char* kReadSecurityName = "rfRead";
inline constexpr const char* kWriteSecurityName = "rfWrite";

// The access rows and views but no community or group: no request is granted anything.
void installNone();
// Replaces the whole configuration by the one the communities give. Runs on the SNMP
// thread between requests, so a request sees the old or the new configuration, never a mix.
void install(const Communities& communities);

}  // namespace snmpaccess
