#include "DbusServerSingleChannel.hpp"

#include "Logger.hpp"

namespace DBusServer {

using pwrline::Settings;

DbusSettingsManagerSingleChannel::DbusSettingsManagerSingleChannel(
    sdbus::IConnection& connection, std::string objectPath, const CalDataSingleChannel& calData,
    std::string settingsPath)
    : DbusSettingsManagerSingleChannel(
          connection, std::move(objectPath), calData,
          std::make_unique<pwrline::SettingsFile>(std::move(settingsPath))) {}

DbusSettingsManagerSingleChannel::DbusSettingsManagerSingleChannel(
    sdbus::IConnection& connection, std::string objectPath, const CalDataSingleChannel& calData,
    std::unique_ptr<pwrline::SettingsStore> store)
    : DbusSettingsManager(connection, std::move(objectPath)) {
    calData_ = &calData;
    registerAdaptor();
    store_ = std::move(store);
    read_user_settings();
}

DbusSettingsManagerSingleChannel::~DbusSettingsManagerSingleChannel() {
    stopWorker();
    unregisterAdaptor();
}

double DbusSettingsManagerSingleChannel::ForwardMaxHoldThreshold() {
    return readSetting(&Settings::ForwardMaxHoldThreshold);
}

void DbusSettingsManagerSingleChannel::ForwardMaxHoldThreshold(const double& value) {
    requireFinite("ForwardMaxHoldThreshold", value);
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
    LOG_AT(info) << "Settings:MaxHoldEnable:" << (value != 0 ? 1 : 0);
}

void DbusSettingsManagerSingleChannel::announce_all_settings() {
    emitChanged({"SensorName", "Accounts", "AlarmEnable", "AlarmMode", "MinSignalThreshold",
                 "PTTMode", "ForwardMin", "ForwardMax", "VSWRMin", "VSWRMax", "SNMPManagerAddress",
                 "SNMPCommunityReadOnly", "SNMPCommunityReadWrite", "SNMPCommunityTrap",
                 "SNMPTrapsEnable", "SNMPSetsEnable", "AlarmDelay", "ForwardMaxHoldThreshold",
                 "MaxHoldThresholdEnable"});
}

}  // namespace DBusServer
