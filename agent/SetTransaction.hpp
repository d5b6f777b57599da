#pragma once

#include <functional>

#include "NetSnmp.hpp"
#include "SensorModel.hpp"

// Net-SNMP's side of a set request on the private objects: the bindings join one SetRequest at
// RESERVE1, are checked together at RESERVE2 and written at ACTION. The writes are delegated:
// the bindings wait, without holding the agent's thread, until the sensor answered or the
// request's time ran out; the bus dispatch of the agent's loop completes them.
namespace settransaction {

int toSnmpError(SetResult result);

// RESERVE1 of one binding: `add` checks it and adds it to its request; a refusal is the
// binding's error.
void reserve(SensorModel& model, netsnmp_agent_request_info* info, netsnmp_request_info* request,
             const std::function<SetResult(SetRequest&)>& add);

// RESERVE2, ACTION and UNDO of one binding that `reserve` accepted; other modes do nothing.
void proceed(SensorModel& model, netsnmp_mib_handler* handler,
             netsnmp_handler_registration* registration, netsnmp_agent_request_info* info,
             netsnmp_request_info* request);

}  // namespace settransaction
