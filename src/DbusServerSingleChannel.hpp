#pragma once

#include "DbusServerBase.hpp"

namespace DBusServer {

// The Manager service of the single-channel sensor: adds the max-hold settings (their adaptors are
// in ManagerProperties.cpp) and loads the settings file once the object is on the bus.
class DbusSettingsManagerSingleChannel : public DbusSettingsManager {
  public:
    DbusSettingsManagerSingleChannel(sdbus::IConnection& connection, std::string objectPath,
                                     const CalDataSingleChannel& calData, std::string settingsPath);
    DbusSettingsManagerSingleChannel(sdbus::IConnection& connection, std::string objectPath,
                                     const CalDataSingleChannel& calData,
                                     std::unique_ptr<pwrline::SettingsStore> store);
    ~DbusSettingsManagerSingleChannel() override;

    double ForwardMaxHoldThreshold() override;
    void ForwardMaxHoldThreshold(const double& value) override;
    uint8_t MaxHoldThresholdEnable() override;
    void MaxHoldThresholdEnable(const uint8_t& value) override;

    void announce_all_settings() override;
};

}  // namespace DBusServer
