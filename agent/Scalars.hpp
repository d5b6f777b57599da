#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "AgentOids.hpp"

// The private scalars of the sensor's MIB, in OID order.
enum class Scalar {
    Name,
    Model,
    Serial,
    MinVswrLimit,
    MinVswrAlarm,
    MaxVswrLimit,
    MaxVswrAlarm,
    MinPowerLimit,
    MinPowerAlarm,
    MaxPowerLimit,
    MaxPowerAlarm,
    PTTMode,
    PTTState,
    ForwardPower,
    ReflectedPower,
    Vswr,
    AlarmEnable,
    AlarmMode,
    ResetAlarms,
    AlarmDelay,
    TrapsEnable,
    Zero,
    MaxHoldForwardPower,
    MaxHoldReflectedPower,
    MaxHoldVSWR,
    MaxHoldTime,
    UpTime,
    ForwardMaxHoldThreshold,
    MaxHoldThresholdEnable,
    Temperature,
    CalDate,
    AppVersion,
    MinSignalThreshold,
    FirmwareVersion,
};

// An SNMP value as the agent's MIB sees it: INTEGER or OCTET STRING.
using ScalarValue = std::variant<int32_t, std::string>;

struct ScalarInfo {
    Scalar id;
    const char* name;    // the leaf's class name, for messages
    agentoids::Oid oid;  // object OID, without the instance suffix .0
    bool isText;         // OCTET STRING, otherwise INTEGER
    bool writable;
};

// Every scalar, in OID order.
const std::vector<ScalarInfo>& scalarTable();
const ScalarInfo& scalarInfo(Scalar id);
