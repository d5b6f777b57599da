#pragma once

#include <Manager_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Accounts.hpp"
#include "CalDataSingleChannel.hpp"
#include "Logger.hpp"
#include "SensorBus.hpp"
#include "SerialWorker.hpp"
#include "SettingsChanges.hpp"
#include "SnmpV3Users.hpp"

namespace DBusServer {

using ManagerAdaptors = sdbus::AdaptorInterfaces<com::talvik::m7120::Sensor::Manager_adaptor,
                                                 sdbus::Properties_adaptor>;

// The Manager service on the bus. Its jobs live in their own files: argument bounds
// (ArgumentBounds), accounts and passwords (Accounts), the change path of the record with its
// locks (SettingsChanges), the factory restore (FactoryRestore); the property adaptors
// (ManagerProperties.cpp) only call into them.
//
// Threads: property handlers run on the bus thread; UpdateUser and SubmitPassword are answered
// from worker_, so hashing and their saves never hold up the bus connection (which the library
// keeps locked while a handler runs, blocking every emission); the factory restore runs on the
// reset path; the measurement engine reads the record.
class DbusSettingsManager : public ManagerAdaptors, public SettingsChanges {
  public:
    using AccountsType = std::vector<sdbus::Struct<uint32_t, std::string, uint32_t>>;
    using SnmpV3UsersType =
        std::vector<sdbus::Struct<std::string, std::string, std::string, std::string>>;
    using SnmpV3KeysType =
        std::vector<sdbus::Struct<std::string, std::string, std::string, std::string,
                                  std::vector<uint8_t>, std::vector<uint8_t>>>;

    DbusSettingsManager(sdbus::IConnection& connection, std::string objectPath);
    virtual ~DbusSettingsManager();

    // Called after every emission so a signal sent off the bus thread is flushed at once.
    void setWakeHook(std::function<void()> hook);

    void UpdateUser(sdbus::Result<std::vector<uint32_t>>&& result, NewUsers newUsers,
                    ModdedUsers moddedUsers, std::vector<uint32_t> removedUsers) override;
    void SubmitPassword(sdbus::Result<uint8_t>&& result, std::string password, uint8_t mode,
                        uint32_t id) override;
    void SetSNMPv3User(sdbus::Result<>&& result, std::string name, std::string role,
                       std::string authProtocol, std::string authPassphrase,
                       std::string privProtocol, std::string privPassphrase) override;
    void DeleteSNMPv3User(sdbus::Result<>&& result, std::string name) override;
    // The users with their master keys; the bus policy lets only root and the agent's user call
    // it.
    SnmpV3KeysType SNMPv3UserKeys() override;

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
    SnmpV3UsersType SNMPv3Users() override;
    uint8_t SNMPv1v2cEnable() override;
    void SNMPv1v2cEnable(const uint8_t& value) override;
    std::string SNMPv3NotifyUser() override;
    void SNMPv3NotifyUser(const std::string& value) override;

    void announce(const std::vector<std::string>& propertyNames) override;
    virtual void announce_all_settings() = 0;

    // The long press of the reset button: the factory record (FactoryRestore) then the
    // announcement of all settings, once.
    void restore_factory_settings(const std::string& factoryPath);

  protected:
    // Lets the bus thread flush what another thread has just queued on the connection.
    void wakeBus() const;
    // Runs `job` on the worker; the call is answered with its results, or with the D-Bus error it
    // throws (other exceptions become SettingsNotSaved).
    template <typename... Results, typename Job>
    void answerLater(sdbus::Result<Results...>&& result, Job job);
    // Lets queued calls finish; the most derived destructor calls it before anything is torn down.
    void stopWorker() { worker_.stop(); }

    const CalDataSingleChannel* calData_ = nullptr;

  private:
    std::function<void()> wakeHook_;
    AccountBook accounts_{*this};
    SnmpV3UserBook snmpV3Users_{*this};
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
