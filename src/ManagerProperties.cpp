// The Manager interface's property adaptors. Each reads one field of the record, or checks its
// argument (ArgumentBounds), makes the change (SettingsChanges) and logs it.
#include <string>
#include <vector>

#include "ArgumentBounds.hpp"
#include "DbusServerBase.hpp"
#include "DbusServerSingleChannel.hpp"
#include "Defaults.hpp"
#include "Logger.hpp"
#include "SnmpV3Users.hpp"

namespace DBusServer {

using pwrline::Settings;

namespace {

// A community is a credential: the log shows that it changed and its length, never its text.
std::string hiddenSecret(const std::string& value) {
    // Only the size is shown: a 6-byte community logs as "<hidden, 6 bytes>".
    return "<hidden, " + std::to_string(value.size()) + " bytes>";
}

// Two hex digits make one byte, so "0aff" gives {0x0a, 0xff}; a trailing odd digit is skipped, and
// a pair std::stoul cannot parse makes it throw.
std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Each value gets a leading space, so {"a", "b"} logs as " a b" after the colon; an empty list
// adds nothing.
std::string listed(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) {
        text += " " + value;
    }
    return text;
}

}  // namespace

// These three getters read the calibration data, not the settings record, through the pointer the
// derived constructor sets; there is no null check.
std::string DbusSettingsManager::Model() { return calData_->model(); }
std::string DbusSettingsManager::Serial() { return calData_->serial(); }
std::string DbusSettingsManager::CalDate() { return calData_->calDate(); }
// A compile-time constant, the same on every call.
std::string DbusSettingsManager::SensorApplicationVersion() {
    return defaults::kApplicationVersion;
}

// Getters name their field by a pointer to member and leave access to the shared record to
// readSetting.
std::string DbusSettingsManager::SensorName() { return readSetting(&Settings::SensorName); }
// Setters keep one order: check the argument, change the record under the property's name, then
// log. If the check throws, the record is untouched and nothing is logged.
void DbusSettingsManager::SensorName(const std::string& value) {
    bounds::requireText("SensorName", value);
    changeSetting("SensorName", [&](Settings& s) { s.SensorName = value; });
    // The name is logged in full, unlike the community strings below.
    LOG_AT(info) << "Settings:SensorName:" << value;
}

double DbusSettingsManager::MinSignalThreshold() {
    return readSetting(&Settings::MinSignalThreshold);
}
void DbusSettingsManager::MinSignalThreshold(const double& value) {
    bounds::requireFinite("MinSignalThreshold", value);
    changeSetting("MinSignalThreshold", [&](Settings& s) { s.MinSignalThreshold = value; });
    LOG_AT(info) << "Settings:MinSignalThreshold:" << value;
}

// Only id, name and permissions go out for each account; password hashes never leave the record
// here.
DbusSettingsManager::AccountsType DbusSettingsManager::Accounts() {
    AccountsType result;
    for (const auto& account : readSetting(&Settings::Accounts)) {
        result.emplace_back(account.userID, account.userName, account.userPermissions);
    }
    return result;
}

uint8_t DbusSettingsManager::AlarmEnable() {
    return static_cast<uint8_t>(readSetting(&Settings::AlarmEnable));
}
void DbusSettingsManager::AlarmEnable(const uint8_t& value) {
    // The value converted by alarmEnableOf is what is stored and logged, not the raw byte from the
    // caller.
    const auto stored = bounds::alarmEnableOf(value);
    changeSetting("AlarmEnable", [&](Settings& s) { s.AlarmEnable = stored; });
    LOG_AT(info) << "Settings:AlarmEnable:" << stored;
}

uint8_t DbusSettingsManager::AlarmMode() {
    return static_cast<uint8_t>(readSetting(&Settings::AlarmMode));
}
void DbusSettingsManager::AlarmMode(const uint8_t& value) {
    const auto stored = bounds::alarmModeOf(value);
    changeSetting("AlarmMode", [&](Settings& s) { s.AlarmMode = stored; });
    // The cast makes the stream print a number, not a character, for a one-byte value.
    LOG_AT(info) << "Settings:AlarmMode:" << static_cast<uint32_t>(stored);
}

uint8_t DbusSettingsManager::PTTMode() {
    return static_cast<uint8_t>(readSetting(&Settings::PTTMode));
}
void DbusSettingsManager::PTTMode(const uint8_t& value) {
    const auto stored = bounds::pttModeOf(value);
    changeSetting("PTTMode", [&](Settings& s) { s.PTTMode = stored; });
    LOG_AT(info) << "Settings:PTTMode:" << static_cast<uint32_t>(stored);
}

double DbusSettingsManager::ForwardMin() { return readSetting(&Settings::ForwardMin); }
void DbusSettingsManager::ForwardMin(const double& value) {
    // Each double setter rejects a non-finite value before the record is changed.
    bounds::requireFinite("ForwardMin", value);
    changeSetting("ForwardMin", [&](Settings& s) { s.ForwardMin = value; });
    LOG_AT(info) << "Settings:ForwardMin:" << value;
}

double DbusSettingsManager::ForwardMax() { return readSetting(&Settings::ForwardMax); }
void DbusSettingsManager::ForwardMax(const double& value) {
    bounds::requireFinite("ForwardMax", value);
    changeSetting("ForwardMax", [&](Settings& s) { s.ForwardMax = value; });
    LOG_AT(info) << "Settings:ForwardMax:" << value;
}

double DbusSettingsManager::VSWRMin() { return readSetting(&Settings::VSWRMin); }
void DbusSettingsManager::VSWRMin(const double& value) {
    bounds::requireFinite("VSWRMin", value);
    changeSetting("VSWRMin", [&](Settings& s) { s.VSWRMin = value; });
    LOG_AT(info) << "Settings:VSWRMin:" << value;
}

double DbusSettingsManager::VSWRMax() { return readSetting(&Settings::VSWRMax); }
void DbusSettingsManager::VSWRMax(const double& value) {
    bounds::requireFinite("VSWRMax", value);
    changeSetting("VSWRMax", [&](Settings& s) { s.VSWRMax = value; });
    LOG_AT(info) << "Settings:VSWRMax:" << value;
}

std::vector<std::string> DbusSettingsManager::SNMPManagerAddress() {
    return readSetting(&Settings::SNMPManagerAddress);
}
void DbusSettingsManager::SNMPManagerAddress(const std::vector<std::string>& value) {
    // The new list replaces the old one as a whole; the log shows every address, each preceded by
    // a space.
    bounds::requireManagerAddresses(value);
    changeSetting("SNMPManagerAddress", [&](Settings& s) { s.SNMPManagerAddress = value; });
    LOG_AT(info) << "Settings:SNMPManagerAddress:" << listed(value);
}

std::string DbusSettingsManager::SNMPCommunityReadOnly() {
    return readSetting(&Settings::SNMPCommunityReadOnly);
}
void DbusSettingsManager::SNMPCommunityReadOnly(const std::string& value) {
    bounds::requireText("SNMPCommunityReadOnly", value);
    changeSetting("SNMPCommunityReadOnly", [&](Settings& s) { s.SNMPCommunityReadOnly = value; });
    LOG_AT(info) << "Settings:SNMPCommunityReadOnly:" << hiddenSecret(value);
}

std::string DbusSettingsManager::SNMPCommunityReadWrite() {
    return readSetting(&Settings::SNMPCommunityReadWrite);
}
void DbusSettingsManager::SNMPCommunityReadWrite(const std::string& value) {
    bounds::requireText("SNMPCommunityReadWrite", value);
    changeSetting("SNMPCommunityReadWrite", [&](Settings& s) { s.SNMPCommunityReadWrite = value; });
    LOG_AT(info) << "Settings:SNMPCommunityReadWrite:" << hiddenSecret(value);
}

std::string DbusSettingsManager::SNMPCommunityTrap() {
    return readSetting(&Settings::SNMPCommunityTrap);
}
void DbusSettingsManager::SNMPCommunityTrap(const std::string& value) {
    bounds::requireText("SNMPCommunityTrap", value);
    changeSetting("SNMPCommunityTrap", [&](Settings& s) { s.SNMPCommunityTrap = value; });
    LOG_AT(info) << "Settings:SNMPCommunityTrap:" << hiddenSecret(value);
}

uint8_t DbusSettingsManager::SNMPTrapsEnable() { return readSetting(&Settings::SNMPTrapsEnable); }
void DbusSettingsManager::SNMPTrapsEnable(const uint8_t& value) {
    // Any non-zero byte is stored as true: both 2 and 1 enable traps and log as 1.
    changeSetting("SNMPTrapsEnable", [&](Settings& s) { s.SNMPTrapsEnable = value != 0; });
    LOG_AT(info) << "Settings:SNMPTrapsEnable:" << (value != 0 ? 1 : 0);
}

uint8_t DbusSettingsManager::SNMPSetsEnable() { return readSetting(&Settings::SNMPSetsEnable); }
void DbusSettingsManager::SNMPSetsEnable(const uint8_t& value) {
    changeSetting("SNMPSetsEnable", [&](Settings& s) { s.SNMPSetsEnable = value != 0; });
    LOG_AT(info) << "Settings:SNMPSetsEnable:" << (value != 0 ? 1 : 0);
}

uint32_t DbusSettingsManager::AlarmDelay() { return readSetting(&Settings::AlarmDelay); }
// No bounds check here, so any uint32_t is stored as given.
void DbusSettingsManager::AlarmDelay(const uint32_t& value) {
    changeSetting("AlarmDelay", [&](Settings& s) { s.AlarmDelay = value; });
    LOG_AT(info) << "Settings:AlarmDelay:" << value;
}

// The public list carries name, role and protocols only; the keys go out only through
// SNMPv3UserKeys.
DbusSettingsManager::SnmpV3UsersType DbusSettingsManager::SNMPv3Users() {
    SnmpV3UsersType result;
    for (const auto& u : readSetting(&Settings::SNMPv3Users)) {
        result.emplace_back(u.name, u.role, u.authProtocol, u.privProtocol);
    }
    return result;
}

DbusSettingsManager::SnmpV3KeysType DbusSettingsManager::SNMPv3UserKeys() {
    SnmpV3KeysType result;
    for (const auto& u : readSetting(&Settings::SNMPv3Users)) {
        // The keys are kept as hex text in the record and sent as raw bytes, two digits per byte.
        result.emplace_back(u.name, u.role, u.authProtocol, u.privProtocol, bytesOf(u.authKey),
                            bytesOf(u.privKey));
    }
    return result;
}

uint8_t DbusSettingsManager::SNMPv1v2cEnable() { return readSetting(&Settings::SNMPv1v2cEnable); }
void DbusSettingsManager::SNMPv1v2cEnable(const uint8_t& value) {
    changeSetting("SNMPv1v2cEnable", [&](Settings& s) { s.SNMPv1v2cEnable = value != 0; });
    LOG_AT(info) << "Settings:SNMPv1v2cEnable:" << (value != 0 ? 1 : 0);
}

std::string DbusSettingsManager::SNMPv3NotifyUser() {
    return readSetting(&Settings::SNMPv3NotifyUser);
}
void DbusSettingsManager::SNMPv3NotifyUser(const std::string& value) {
    // This value is checked by the SNMPv3 user code rather than by ArgumentBounds, before the
    // record changes.
    snmpv3::requireNotifyUser(value);
    changeSetting("SNMPv3NotifyUser", [&](Settings& s) { s.SNMPv3NotifyUser = value; });
    LOG_AT(info) << "Settings:SNMPv3NotifyUser:" << value;
}

// The max-hold pair belongs to the single-channel class but uses the same record, change path and
// logging as the base setters.
double DbusSettingsManagerSingleChannel::ForwardMaxHoldThreshold() {
    return readSetting(&Settings::ForwardMaxHoldThreshold);
}
void DbusSettingsManagerSingleChannel::ForwardMaxHoldThreshold(const double& value) {
    bounds::requireFinite("ForwardMaxHoldThreshold", value);
    changeSetting("ForwardMaxHoldThreshold",
                  [&](Settings& s) { s.ForwardMaxHoldThreshold = value; });
    LOG_AT(info) << "Settings:ForwardMaxHoldThreshold:" << value;
}

uint8_t DbusSettingsManagerSingleChannel::MaxHoldThresholdEnable() {
    return readSetting(&Settings::MaxHoldThresholdEnable);
}
void DbusSettingsManagerSingleChannel::MaxHoldThresholdEnable(const uint8_t& value) {
    changeSetting("MaxHoldThresholdEnable",
                  [&](Settings& s) { s.MaxHoldThresholdEnable = value != 0; });
    // The log tag is MaxHoldEnable, not the property name, so searches of the log must use that
    // tag.
    LOG_AT(info) << "Settings:MaxHoldEnable:" << (value != 0 ? 1 : 0);
}

}  // namespace DBusServer
