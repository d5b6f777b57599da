/*
 * Builds the single-channel Manager service. The constructor that takes a path wraps it in a
 * settings file store and hands off to the constructor that takes a store. That constructor points
 * the base at the calibration data, puts the object on the bus and then reads the user settings
 * from the store. Teardown runs in reverse: queued worker jobs finish before the adaptor leaves
 * the bus.
 */
#include "DbusServerSingleChannel.hpp"

namespace DBusServer {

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
    // The Model, Serial and CalDate getters dereference this pointer; only the address is kept, so
    // calData must outlive this object.
    calData_ = &calData;
    registerAdaptor();
    read_user_settings(std::move(store));
}

DbusSettingsManagerSingleChannel::~DbusSettingsManagerSingleChannel() {
    // Queued UpdateUser and SubmitPassword jobs use this object and reply on the bus, so they
    // finish before the adaptor is unregistered.
    stopWorker();
    unregisterAdaptor();
}

void DbusSettingsManagerSingleChannel::announce_all_settings() {
    // The base list plus the two max-hold properties, all in one announce call.
    announce({"SensorName",
              "Accounts",
              "AlarmEnable",
              "AlarmMode",
              "MinSignalThreshold",
              "PTTMode",
              "ForwardMin",
              "ForwardMax",
              "VSWRMin",
              "VSWRMax",
              "SNMPManagerAddress",
              "SNMPCommunityReadOnly",
              "SNMPCommunityReadWrite",
              "SNMPCommunityTrap",
              "SNMPTrapsEnable",
              "SNMPSetsEnable",
              "AlarmDelay",
              "ForwardMaxHoldThreshold",
              "MaxHoldThresholdEnable",
              "SNMPv3Users",
              "SNMPv1v2cEnable",
              "SNMPv3NotifyUser"});
}

}  // namespace DBusServer
