#pragma once

#include <Manager_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CalDataSingleChannel.hpp"
#include "Limits.hpp"
#include "Logger.hpp"
#include "SensorBus.hpp"
#include "SerialWorker.hpp"
#include "Settings.hpp"

namespace DBusServer {

using ManagerAdaptors = sdbus::AdaptorInterfaces<com::talvik::m7120::Sensor::Manager_adaptor,
                                                 sdbus::Properties_adaptor>;

// The Manager interface: every property reads or writes one field of the settings record; each
// write is stored, saved to the settings file and announced with PropertiesChanged, in that order.
//
// Threads: property handlers run on the bus thread; UpdateUser and SubmitPassword are answered
// from worker_, so hashing and their saves never hold up the bus connection (which the library
// keeps locked while a handler runs, blocking every emission); the factory restore runs on the
// reset path; the measurement engine reads the record. settingsMutex_ guards the record;
// saveMutex_ (taken before settingsMutex_) serialises every write of the settings file, so each
// save writes a snapshot at least as new as the previous one, and a change that is undone after a
// failed save restores exactly what it replaced. No lock is held while anything is sent on the
// bus, because a bus handler may be waiting for one of them while it holds the connection.
class DbusSettingsManager : public ManagerAdaptors {
  public:
    using AccountsType = std::vector<sdbus::Struct<uint32_t, std::string, uint32_t>>;
    using NewUsers = std::vector<sdbus::Struct<std::string, uint32_t>>;
    using ModdedUsers = std::vector<sdbus::Struct<uint32_t, std::string, uint32_t>>;

    DbusSettingsManager(sdbus::IConnection& connection, std::string objectPath);
    virtual ~DbusSettingsManager();

    // Called after every emission so a signal sent off the bus thread is flushed at once.
    void setWakeHook(std::function<void()> hook);

    void UpdateUser(sdbus::Result<std::vector<uint32_t>>&& result, NewUsers newUsers,
                    ModdedUsers moddedUsers, std::vector<uint32_t> removedUsers) override;
    void SubmitPassword(sdbus::Result<uint8_t>&& result, std::string password, uint8_t mode,
                        uint32_t id) override;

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

    void read_user_settings();
    virtual void announce_all_settings() = 0;

    // Stores and saves the zero offsets; throws std::runtime_error when the file cannot be written
    // (the offsets stay in the record).
    void set_zero_offsets(int32_t forwardOffset, int32_t reflectedOffset);
    // The long press of the reset button: the factory record (when the settings file and the
    // factory file exist), the first account's password reset to the serial number with all
    // permissions, and the announcement of all settings take effect together, once. The file is
    // replaced under the write lock, so no save of the old record can land after it.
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
    using Change = std::function<void(pwrline::Settings&)>;
    // Names the replacement of the whole record in storeChange.
    static constexpr const char* kWholeRecord = "*";

    // Applies `change` to the record under the lock. The engine extends it so that its reaction
    // to the change happens in the same step.
    virtual void storeChange(const std::string& propertyName, const Change& change);
    // Stores, then saves and announces `propertyName`. A save failure undoes the change and
    // becomes a D-Bus error.
    void changeSetting(const std::string& propertyName, const Change& change);
    template <typename T>
    T readSetting(T pwrline::Settings::*field) const {
        const std::lock_guard<std::mutex> lock(settingsMutex_);
        return settings_.*field;
    }
    void emitChanged(const std::vector<std::string>& propertyNames);
    // Refuse a value no sound client sends (Limits.hpp) with InvalidArgs, logged once, before
    // anything changes. `what` names the property, or the method and its argument.
    static void requireFinite(const std::string& what, double value);
    static void requireText(const std::string& what, const std::string& text,
                            std::size_t maxBytes = limits::kMaxTextBytes);
    // Lets the bus thread flush what another thread has just queued on the connection.
    void wakeBus() const;
    // Runs `job` on the worker; the call is answered with its results, or with the D-Bus error it
    // throws (other exceptions become SettingsNotSaved).
    template <typename... Results, typename Job>
    void answerLater(sdbus::Result<Results...>&& result, Job job);
    // Lets queued calls finish; the most derived destructor calls it before anything is torn down.
    void stopWorker() { worker_.stop(); }

    const CalDataSingleChannel* calData_ = nullptr;
    std::unique_ptr<pwrline::SettingsStore> store_;

  private:
    std::vector<uint32_t> updateUsers(const NewUsers& newUsers, const ModdedUsers& moddedUsers,
                                      const std::vector<uint32_t>& removedUsers);
    static void checkUserArguments(const NewUsers& newUsers, const ModdedUsers& moddedUsers);
    void checkNewUsers(const NewUsers& newUsers, uint32_t& maxId) const;
    void checkModdedUsers(const ModdedUsers& moddedUsers) const;
    void checkRemovedUsers(const std::vector<uint32_t>& removedUsers) const;
    uint8_t submitPassword(const std::string& password, uint8_t mode, uint32_t id);
    uint8_t setPassword(const std::string& password, uint32_t id);
    std::string hashOf(uint32_t id) const;
    // The record a factory restore installs, or nothing when no restore applies.
    std::optional<pwrline::Settings> factoryRecord(const std::string& factoryPath) const;
    // Saves with saveMutex_ already held.
    void saveLocked();

    pwrline::Settings settings_;
    mutable std::mutex settingsMutex_;
    std::mutex saveMutex_;
    std::function<void()> wakeHook_;
    SerialWorker worker_{SerialWorker::Priority::background};
};

template <typename... Results, typename Job>
void DbusSettingsManager::answerLater(sdbus::Result<Results...>&& result, Job job) {
    auto reply = std::make_shared<sdbus::Result<Results...>>(std::move(result));
    worker_.post([this, reply, job = std::move(job)]() mutable {
        try {
            try {
                if constexpr (sizeof...(Results) == 0) {
                    job();
                    reply->returnResults();
                } else {
                    reply->returnResults(job());
                }
            } catch (const sdbus::Error& e) {
                reply->returnError(e);
            } catch (const std::exception& e) {
                reply->returnError(sdbus::Error(sensorbus::kErrorSettingsNotSaved, e.what()));
            }
        } catch (const std::exception& e) {
            LOG_AT(error) << "Settings:reply not sent:" << e.what();
        }
        wakeBus();
    });
}

}  // namespace DBusServer
