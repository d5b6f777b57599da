// The read, check and write rules of the private scalars.
#include <stdexcept>

#include "Scaling.hpp"
#include "SensorModel.hpp"

namespace {

using scaling::kPower;
using scaling::kRatio;

// Any stored value other than kOn reads as kOff, so a field holding an unexpected number still
// answers with one of the two states.
int32_t onWhen(int32_t field) {
    return field == SensorModel::kOn ? SensorModel::kOn : SensorModel::kOff;
}

// Ranges are compared as unsigned 32-bit numbers, so a negative value is refused by every one.
bool inRange(int32_t value, uint32_t low, uint32_t high) {
    const auto u = static_cast<uint32_t>(value);
    return u >= low && u <= high;
}

// The longest text a set may carry, counted in bytes of the std::string, so a multi-byte character
// uses more than one of the 20.
constexpr size_t kNameMaxOctets = 20;

}  // namespace

// Answers from the model's stored fields. Enumerated fields are folded into a fixed set of
// answers. std::nullopt comes back only for a Scalar value that no case names.
std::optional<ScalarValue> SensorModel::getValue(Scalar s) const {
    switch (s) {
        case Scalar::Name:
            return sensorName_;
        case Scalar::Model:
            return model_;
        case Scalar::Serial:
            return serial_;
        case Scalar::MinVswrLimit:
            return vswrLowLimit_;
        case Scalar::MinVswrAlarm:
            return onWhen(lowVswrAlarm_);
        case Scalar::MaxVswrLimit:
            return vswrHighLimit_;
        case Scalar::MaxVswrAlarm:
            return onWhen(highVswrAlarm_);
        case Scalar::MinPowerLimit:
            return powerLowLimit_;
        case Scalar::MinPowerAlarm:
            return onWhen(lowPowerAlarm_);
        case Scalar::MaxPowerLimit:
            return powerHighLimit_;
        case Scalar::MaxPowerAlarm:
            return onWhen(highPowerAlarm_);
        case Scalar::PTTMode:
            // PTTMode keeps a stored 2 or 3. Anything else, such as 0 or 7, reads as 1.
            return pttMode_ == 2 || pttMode_ == 3 ? pttMode_ : 1;
        case Scalar::PTTState:
            return onWhen(pttState_);
        case Scalar::ForwardPower:
            return forwardPower_;
        case Scalar::ReflectedPower:
            return reflectedPower_;
        case Scalar::Vswr:
            return vswr_;
        case Scalar::AlarmEnable:
            return onWhen(alarmEnable_);
        case Scalar::AlarmMode:
            // Only a stored 1 reads as 1; every other stored value reads as 2.
            return alarmMode_ == 1 ? 1 : 2;
        case Scalar::ResetAlarms:
            // The two actions always read 0, while checkValue accepts only 2 when they are set.
            return 0;
        case Scalar::AlarmDelay:
            return static_cast<int32_t>(alarmDelay_);
        case Scalar::TrapsEnable:
            return onWhen(trapsEnable_);
        case Scalar::Zero:
            return 0;
        case Scalar::MaxHoldForwardPower:
            return maxHoldForward_;
        case Scalar::MaxHoldReflectedPower:
            return maxHoldReflected_;
        case Scalar::MaxHoldVSWR:
            return maxHoldVswr_;
        case Scalar::MaxHoldTime:
            return maxHoldTime_;
        case Scalar::UpTime:
            return static_cast<int32_t>(uptime_);
        case Scalar::ForwardMaxHoldThreshold:
            return forwardMaxHoldThreshold_;
        case Scalar::MaxHoldThresholdEnable:
            return onWhen(maxHoldThresholdEnable_);
        case Scalar::Temperature:
            return temperature_;
        case Scalar::CalDate:
            return calDate_;
        case Scalar::AppVersion:
            return appVersion_;
        case Scalar::MinSignalThreshold:
            return minSignalThreshold_;
        case Scalar::FirmwareVersion:
            return firmwareVersion_;
    }
    return std::nullopt;
}

// Checks writability, then type, then length or range, so a read-only scalar reports NotWritable
// whatever value it gets. For example, MinVswrLimit accepts 100 and 10000 but refuses 99 and -1.
SetResult SensorModel::checkValue(Scalar s, const ScalarValue& value) const {
    const auto& info = scalarInfo(s);
    if (!info.writable) return SetResult::NotWritable;
    if (info.isText != std::holds_alternative<std::string>(value)) return SetResult::WrongType;
    if (info.isText) {
        const auto& text = std::get<std::string>(value);
        // Length is judged before content: a 21-byte text is WrongLength even if it would clean to
        // nothing.
        if (text.empty() || text.size() > kNameMaxOctets) return SetResult::WrongLength;
        // A text of allowed length is still refused as a value when scaling::cleanText leaves
        // nothing of it. writeFor sends that same cleaned form.
        return scaling::cleanText(text).empty() ? SetResult::WrongValue : SetResult::Ok;
    }
    const int32_t v = std::get<int32_t>(value);
    bool ok = false;
    switch (s) {
        case Scalar::MinVswrLimit:
        case Scalar::MaxVswrLimit:
            ok = inRange(v, 100, 10000);
            break;
        case Scalar::MinPowerLimit:
        case Scalar::MaxPowerLimit:
            ok = inRange(v, 0, 100000);
            break;
        case Scalar::PTTMode:
            ok = inRange(v, 1, 3);
            break;
        case Scalar::AlarmEnable:
        case Scalar::AlarmMode:
        case Scalar::TrapsEnable:
        case Scalar::MaxHoldThresholdEnable:
            ok = inRange(v, 1, 2);
            break;
        case Scalar::ResetAlarms:
        case Scalar::Zero:
            // The two actions take only the value 2. Any other number, 1 included, is WrongValue.
            ok = v == 2;
            break;
        case Scalar::AlarmDelay:
            ok = inRange(v, 0, 10000);
            break;
        case Scalar::ForwardMaxHoldThreshold:
            ok = inRange(v, 0, 100000);
            break;
        case Scalar::MinSignalThreshold:
            ok = inRange(v, 5, 1000000);
            break;
        default:
            break;
    }
    return ok ? SetResult::Ok : SetResult::WrongValue;
}

// Turns an accepted value into the property write or method call that carries it to the sensor. It
// assumes checkValue passed: std::get throws std::bad_variant_access on the other type.
SensorWrite SensorModel::writeFor(Scalar s, const ScalarValue& value) const {
    if (s == Scalar::Name) {
        return {"SensorName", sdbus::Variant(scaling::cleanText(std::get<std::string>(value)))};
    }
    const int32_t v = std::get<int32_t>(value);
    const auto scaled = [v](const char* property, double factor) {
        // Dividing by a double keeps the fraction: 250 over a factor of 100 gives 2.5, not 2.
        return SensorWrite{property, sdbus::Variant(v / factor)};
    };
    const auto byte = [](const char* property, int32_t field) {
        // Shifts the numbering down by one into an unsigned byte, so 1 is sent as 0 and 3 as 2.
        return SensorWrite{property, sdbus::Variant(static_cast<uint8_t>(field - 1))};
    };
    switch (s) {
        case Scalar::MinVswrLimit:
            return scaled("VSWRMin", kRatio);
        case Scalar::MaxVswrLimit:
            return scaled("VSWRMax", kRatio);
        case Scalar::MinPowerLimit:
            return scaled("ForwardMin", kPower);
        case Scalar::MaxPowerLimit:
            return scaled("ForwardMax", kPower);
        case Scalar::ForwardMaxHoldThreshold:
            return scaled("ForwardMaxHoldThreshold", kPower);
        case Scalar::MinSignalThreshold:
            return scaled("MinSignalThreshold", kRatio);
        case Scalar::PTTMode:
            // Only 1 and 2 pass through unchanged; anything else is sent as 3, the only other
            // value checkValue lets through.
            return byte("PTTMode", v == 1 || v == 2 ? v : 3);
        case Scalar::AlarmEnable:
            return byte("AlarmEnable", v == 1 ? kOff : kOn);
        case Scalar::AlarmMode:
            return byte("AlarmMode", v == 1 ? 1 : 2);
        case Scalar::TrapsEnable:
            return byte("SNMPTrapsEnable", v == 2 ? kOn : kOff);
        case Scalar::MaxHoldThresholdEnable:
            return byte("MaxHoldThresholdEnable", v == 2 ? kOn : kOff);
        case Scalar::AlarmDelay:
            return {"AlarmDelay", sdbus::Variant(static_cast<uint32_t>(v))};
        case Scalar::ResetAlarms:
            // Actions carry no value, and plan runs them last with nothing to put back.
            return {"resetAlarm", std::nullopt};
        case Scalar::Zero:
            return {"zeroSensor", std::nullopt};
        default:
            break;
    }
    // Reached by every scalar the switch does not name, such as the read-only measurements.
    throw std::logic_error(std::string(scalarInfo(s).name) + " is not written");
}
