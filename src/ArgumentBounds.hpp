#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Accounts.hpp"
#include "Limits.hpp"
#include "Settings.hpp"

// What the Manager service accepts from a client. A value no sound client sends (Limits.hpp) is
// refused with InvalidArgs, logged once, before anything changes; `what` names the property, or
// the method and its argument. An enumerated value out of its range is stored as its fallback.
namespace DBusServer::bounds {

[[noreturn]] void refuse(const std::string& what, const std::string& why);
void requireFinite(const std::string& what, double value);
void requireText(const std::string& what, const std::string& text,
                 std::size_t maxBytes = limits::kMaxTextBytes);
void requireManagerAddresses(const std::vector<std::string>& addresses);
void requireUserArguments(const NewUsers& newUsers, const ModdedUsers& moddedUsers);
// The number of accounts an UpdateUser call would leave.
void requireAccountCount(std::size_t after);

pwrline::AlarmEnable alarmEnableOf(uint8_t value);
pwrline::AlarmStatus alarmModeOf(uint8_t value);
pwrline::LineMode pttModeOf(uint8_t value);

}  // namespace DBusServer::bounds
