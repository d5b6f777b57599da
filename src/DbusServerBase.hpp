#pragma once

#include <Manager_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CalDataSingleChannel.hpp"
#include "Settings.hpp"

namespace DBusServer {

using ManagerAdaptors = sdbus::AdaptorInterfaces<com::talvik::m7120::Sensor::Manager_adaptor,
                                                 sdbus::Properties_adaptor>;

// The Manager interface: every property reads or writes one field of the settings record; each
// write is stored, saved to the settings file and announced with PropertiesChanged, in that order.
//
// Threads: bus handlers run on the bus thread, reload_user_settings on the reset path, and the
// measurement engine reads the record. settingsMutex_ guards the record; saveMutex_ (taken before
// settingsMutex_) serialises every write of the settings file, saves and the factory restore, so
// each save writes a snapshot at least as new as the previous one. No lock is
// held while PropertiesChanged is emitted, because the library reads values through the getters.
class DbusSettingsManager : public ManagerAdaptors {
  public:
    using AccountsType = std::vector<sdbus::Struct<uint32_t, std::string, uint32_t>>;

    DbusSettingsManager(sdbus::IConnection& connection, std::string objectPath);
    virtual ~DbusSettingsManager();

    // Called after every emission so a signal sent off the bus thread is flushed at once.
    void setWakeHook(std::function<void()> hook);

    std::vector<uint32_t> UpdateUser(
        const std::vector<sdbus::Struct<std::string, uint32_t>>& newUsers,
        const std::vector<sdbus::Struct<uint32_t, std::string, uint32_t>>& moddedUsers,
        const std::vector<uint32_t>& removedUsers) override;
    uint8_t SubmitPassword(const std::string& password, const uint8_t& mode,
                           const uint32_t& id) override;

    std::string Model() override;
    std::string Serial() override;
    std::string CalDate() override;
    std::string SensorApplicationVersion() override;
    std::string SensorName() override;
    void SensorName(const std::string& value) override;
    double MinSignalThreshold() override;
    void MinSignalThreshold(const double& value) override;
    AccountsType Accounts() override;
    uint8_t AlarmEnable() override;
    void AlarmEnable(const uint8_t& value) override;
    uint8_t AlarmMode() override;
    void AlarmMode(const uint8_t& value) override;
    uint8_t PTTMode() override;
    void PTTMode(const uint8_t& value) override;
    double ForwardMin() override;
    void ForwardMin(const double& value) override;
    double ForwardMax() override;
    void ForwardMax(const double& value) override;
    double VSWRMin() override;
    void VSWRMin(const double& value) override;
    double VSWRMax() override;
    void VSWRMax(const double& value) override;
    std::vector<std::string> SNMPManagerAddress() override;
    void SNMPManagerAddress(const std::vector<std::string>& value) override;
    std::string SNMPCommunityReadOnly() override;
    void SNMPCommunityReadOnly(const std::string& value) override;
    std::string SNMPCommunityReadWrite() override;
    void SNMPCommunityReadWrite(const std::string& value) override;
    std::string SNMPCommunityTrap() override;
    void SNMPCommunityTrap(const std::string& value) override;
    uint8_t SNMPTrapsEnable() override;
    void SNMPTrapsEnable(const uint8_t& value) override;
    uint8_t SNMPSetsEnable() override;
    void SNMPSetsEnable(const uint8_t& value) override;
    uint32_t AlarmDelay() override;
    void AlarmDelay(const uint32_t& value) override;

    virtual void read_user_settings();
    virtual void setting_changed(const std::string& propertyName);
    virtual void announce_all_settings() = 0;

    // Throws std::runtime_error when the file cannot be written; the record keeps its values.
    void write_user_settings();
    void set_zero_offsets(int32_t forwardOffset, int32_t reflectedOffset);
    void reset_admin_password();
    void reload_user_settings();
    // Replaces the settings file with the factory copy and applies it at once, so that no save
    // of the old record can land in between.
    void restore_factory_settings(const std::string& factoryPath);

    // A consistent copy of the whole record, for readers on other threads.
    pwrline::Settings settingsSnapshot() const;
    // Runs `read` on the record under the lock, for readers that need only a few fields.
    template <typename F>
    auto withSettings(F&& read) const {
        const std::lock_guard<std::mutex> lock(settingsMutex_);
        return read(settings_);
    }

  protected:
    // Applies `change` to the record under the lock, then saves and announces `propertyName`.
    // A save failure becomes a D-Bus error; the change stays in memory.
    void changeSetting(const std::string& propertyName,
                       const std::function<void(pwrline::Settings&)>& change);
    template <typename T>
    T readSetting(T pwrline::Settings::*field) const {
        const std::lock_guard<std::mutex> lock(settingsMutex_);
        return settings_.*field;
    }
    void emitChanged(const std::vector<std::string>& propertyNames);
    // Lets the bus thread flush what another thread has just queued on the connection.
    void wakeBus() const;
    // Loading in two steps, so an override can log or act between reading and applying.
    pwrline::SettingsFile::Content readSettingsFile() const;
    void applySettingsFile(const pwrline::SettingsFile::Content& content);

    const CalDataSingleChannel* calData_ = nullptr;
    std::unique_ptr<pwrline::SettingsFile> settingsFile_;

  private:
    void checkNewUsers(const std::vector<sdbus::Struct<std::string, uint32_t>>& newUsers,
                       uint32_t& maxId) const;
    void checkModdedUsers(
        const std::vector<sdbus::Struct<uint32_t, std::string, uint32_t>>& moddedUsers) const;
    void checkRemovedUsers(const std::vector<uint32_t>& removedUsers) const;
    uint8_t setPassword(const std::string& password, uint32_t id);
    std::string hashOf(uint32_t id) const;
    void storeHash(uint32_t id, const std::string& hash);

    pwrline::Settings settings_;
    mutable std::mutex settingsMutex_;
    std::mutex saveMutex_;
    std::function<void()> wakeHook_;
};

}  // namespace DBusServer
