/*
 * Defines the private scalars: for each Scalar, its label, OID, text flag and writability. It also
 * formats OIDs as text. ro and rw place scalars at privateOid({300, sub}). scalarInfo finds a row
 * by the enum's numeric value, so each row must sit at the position of its Scalar.
 */
#include "Scalars.hpp"

#include <sstream>

namespace agentoids {

std::string toString(const Oid& oid) {
    // Each sub-identifier is written after a dot, so {1, 3, 6} becomes ".1.3.6" and an empty OID
    // gives an empty string.
    std::ostringstream out;
    for (const auto sub : oid) out << '.' << sub;
    return out.str();
}

}  // namespace agentoids

namespace {

using agentoids::privateOid;

ScalarInfo ro(Scalar id, const char* name, uint32_t sub, bool isText = false) {
    // The last two fields are the text flag and writability; ro gives false for writability and rw
    // gives true.
    return {id, name, privateOid({300, sub}), isText, false};
}
ScalarInfo rw(Scalar id, const char* name, uint32_t sub, bool isText = false) {
    return {id, name, privateOid({300, sub}), isText, true};
}

}  // namespace

const std::vector<ScalarInfo>& scalarTable() {
    // For scalarInfo, row position must equal the Scalar's value: Name is row 0, MinVswrLimit row
    // 3, and FirmwareVersion is last at row 33. FirmwareVersion alone sits outside the 300 branch,
    // at privateOid({522}).
    static const std::vector<ScalarInfo> table{
        rw(Scalar::Name, "LeafName", 1, true),
        ro(Scalar::Model, "LeafModel", 2, true),
        ro(Scalar::Serial, "LeafSerial", 3, true),
        rw(Scalar::MinVswrLimit, "LeafMinVswrLimit", 4),
        ro(Scalar::MinVswrAlarm, "LeafMinVswrAlarm", 5),
        rw(Scalar::MaxVswrLimit, "LeafMaxVswrLimit", 6),
        ro(Scalar::MaxVswrAlarm, "LeafMaxVswrAlarm", 7),
        rw(Scalar::MinPowerLimit, "LeafMinPowerLimit", 8),
        ro(Scalar::MinPowerAlarm, "LeafMinPowerAlarm", 9),
        rw(Scalar::MaxPowerLimit, "LeafMaxPowerLimit", 10),
        ro(Scalar::MaxPowerAlarm, "LeafMaxPowerAlarm", 11),
        rw(Scalar::PTTMode, "LeafPTTMode", 12),
        ro(Scalar::PTTState, "LeafPTTState", 13),
        ro(Scalar::ForwardPower, "LeafForwardPower", 14),
        ro(Scalar::ReflectedPower, "LeafReflectedPower", 15),
        ro(Scalar::Vswr, "LeafVswr", 16),
        rw(Scalar::AlarmEnable, "LeafAlarmEnable", 17),
        rw(Scalar::AlarmMode, "LeafAlarmMode", 18),
        rw(Scalar::ResetAlarms, "LeafResetAlarms", 19),
        rw(Scalar::AlarmDelay, "LeafAlarmDelay", 20),
        rw(Scalar::TrapsEnable, "LeafTrapsEnable", 21),
        rw(Scalar::Zero, "LeafZero", 22),
        ro(Scalar::MaxHoldForwardPower, "LeafMaxHoldForwardPower", 23),
        ro(Scalar::MaxHoldReflectedPower, "LeafMaxHoldReflectedPower", 24),
        ro(Scalar::MaxHoldVSWR, "LeafMaxHoldVSWR", 25),
        ro(Scalar::MaxHoldTime, "LeafMaxHoldTime", 26, true),
        ro(Scalar::UpTime, "LeafUpTime", 27),
        rw(Scalar::ForwardMaxHoldThreshold, "LeafForwardMaxHoldThreshold", 28),
        rw(Scalar::MaxHoldThresholdEnable, "LeafMaxHoldThresholdEnable", 29),
        ro(Scalar::Temperature, "LeafTemperature", 30),
        ro(Scalar::CalDate, "LeafCalDate", 31, true),
        ro(Scalar::AppVersion, "LeafAppVersion", 32, true),
        rw(Scalar::MinSignalThreshold, "LeafMinSignalThreshold", 33),
        {Scalar::FirmwareVersion, "LeafFirmwareVersion", privateOid({522}), true, false},
    };
    return table;
}

// at() throws std::out_of_range for a value past the last row instead of reading beyond the table.
const ScalarInfo& scalarInfo(Scalar id) { return scalarTable().at(static_cast<size_t>(id)); }
