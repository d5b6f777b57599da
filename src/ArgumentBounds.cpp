/*
 * Checks client arguments against the Manager's bounds and maps raw enumerated bytes to enum
 * values. Every require function sends a breach to refuse, which logs a warning and throws an
 * sdbus InvalidArgs error, so the caller's change never starts. The *Of converters never throw and
 * give a fallback for an out-of-range byte.
 */
#include "ArgumentBounds.hpp"

#include <sdbus-c++/Error.h>

#include <cmath>

#include "Logger.hpp"
#include "SensorBus.hpp"

namespace DBusServer::bounds {

namespace {

// Only strictly more than `most` is refused: with most 4, a count of 4 passes and 5 throws "5
// entries, at most 4".
void requireAtMost(const std::string& what, std::size_t count, std::size_t most) {
    if (count > most) {
        refuse(what, std::to_string(count) + " entries, at most " + std::to_string(most));
    }
}

}  // namespace

void refuse(const std::string& what, const std::string& why) {
    LOG_AT(warning) << "Settings:" << what << ":refused:" << why;
    throw sdbus::Error(sensorbus::kErrorInvalidArgs, what + ": " + why);
}

void requireFinite(const std::string& what, double value) {
    // A NaN or infinite limit would silently disable its alarm and be saved as null.
    if (!std::isfinite(value)) {
        refuse(what, "not a finite number");
    }
}

void requireText(const std::string& what, const std::string& text, std::size_t maxBytes) {
    if (text.size() > maxBytes) {
        refuse(what, std::to_string(text.size()) + " bytes, at most " + std::to_string(maxBytes));
    }
}

void requireManagerAddresses(const std::vector<std::string>& addresses) {
    // The list length is checked before any element, so an oversized list is refused on its count
    // alone, without scanning its texts.
    requireAtMost("SNMPManagerAddress", addresses.size(), limits::kMaxManagerAddresses);
    for (const auto& address : addresses) {
        requireText("SNMPManagerAddress", address);
    }
}

void requireUserArguments(const NewUsers& newUsers, const ModdedUsers& moddedUsers) {
    requireAtMost("UpdateUser newUsers", newUsers.size(), limits::kMaxAccounts);
    requireAtMost("UpdateUser moddedUsers", moddedUsers.size(), limits::kMaxAccounts);
    for (const auto& user : newUsers) {
        requireText("UpdateUser newUsers", user.get<0>());
    }
    for (const auto& user : moddedUsers) {
        requireText("UpdateUser moddedUsers", user.get<1>());
    }
}

void requireAccountCount(std::size_t after) {
    if (after > limits::kMaxAccounts) {
        refuse("UpdateUser", std::to_string(after) + " accounts after the call, at most " +
                                 std::to_string(limits::kMaxAccounts));
    }
}

pwrline::AlarmEnable alarmEnableOf(uint8_t value) {
    // Values 1 to 4 keep their own enumerator; 0, and 5 or above, give disabled, so 7 becomes
    // disabled.
    return value >= 1 && value <= 4 ? static_cast<pwrline::AlarmEnable>(value)
                                    : pwrline::AlarmEnable::disabled;
}

pwrline::AlarmStatus alarmModeOf(uint8_t value) {
    // Only 0 means latched; every other byte, 1 or 255 alike, is unlatched.
    return value == 0 ? pwrline::AlarmStatus::latched : pwrline::AlarmStatus::unlatched;
}

pwrline::LineMode pttModeOf(uint8_t value) {
    // 0 and 1 cast straight to their enumerators; 2 and above give closed.
    return value <= 1 ? static_cast<pwrline::LineMode>(value) : pwrline::LineMode::closed;
}

}  // namespace DBusServer::bounds
