/*
 * Implements the Manager object's methods by handing each call to answerLater with a closure that
 * does the work on accounts_ or snmpV3Users_. The closures capture their arguments by value, so
 * they stay valid after the method returns. announce emits PropertiesChanged for the Manager
 * interface and then runs the wake hook so the bus loop sends the signal promptly.
 */
#include "DbusServerBase.hpp"

#include <utility>

#include "FactoryRestore.hpp"

namespace DBusServer {

DbusSettingsManager::DbusSettingsManager(sdbus::IConnection& connection, std::string objectPath)
    : ManagerAdaptors(connection, std::move(objectPath)) {}

DbusSettingsManager::~DbusSettingsManager() = default;

void DbusSettingsManager::setWakeHook(std::function<void()> hook) { wakeHook_ = std::move(hook); }

void DbusSettingsManager::UpdateUser(sdbus::Result<std::vector<uint32_t>>&& result,
                                     NewUsers newUsers, ModdedUsers moddedUsers,
                                     std::vector<uint32_t> removedUsers) {
    answerLater(std::move(result),
                [=] { return accounts_.update(newUsers, moddedUsers, removedUsers); });
}

void DbusSettingsManager::SubmitPassword(sdbus::Result<uint8_t>&& result, std::string password,
                                         uint8_t mode, uint32_t id) {
    answerLater(std::move(result), [=] { return accounts_.submitPassword(password, mode, id); });
}

void DbusSettingsManager::SetSNMPv3User(sdbus::Result<>&& result, std::string name,
                                        std::string role, std::string authProtocol,
                                        std::string authPassphrase, std::string privProtocol,
                                        std::string privPassphrase) {
    answerLater(std::move(result), [=] {
        snmpV3Users_.set(name, role, authProtocol, authPassphrase, privProtocol, privPassphrase);
    });
}

void DbusSettingsManager::DeleteSNMPv3User(sdbus::Result<>&& result, std::string name) {
    answerLater(std::move(result), [=] { snmpV3Users_.remove(name); });
}

void DbusSettingsManager::announce(const std::vector<std::string>& propertyNames) {
    emitPropertiesChangedSignal(com::talvik::m7120::Sensor::Manager_adaptor::INTERFACE_NAME,
                                propertyNames);
    // wakeBus does nothing until setWakeHook has been given a hook.
    wakeBus();
}

void DbusSettingsManager::wakeBus() const {
    if (wakeHook_) {
        wakeHook_();
    }
}

void DbusSettingsManager::restore_factory_settings(const std::string& factoryPath) {
    // The factory record is restored first, then every setting is announced so clients re-read the
    // restored values.
    restoreFactoryRecord(*this, factoryPath, calData_->serial());
    announce_all_settings();
}

}  // namespace DBusServer
