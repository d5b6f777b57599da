#include "DbusServerBase.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "AtomicFile.hpp"
#include "Defaults.hpp"
#include "Logger.hpp"
#include "SensorBus.hpp"

namespace DBusServer {

using pwrline::Settings;
using pwrline::commonConfig::UserAccount;

namespace {

// A community is a credential: the log shows that it changed and its length, never its text.
std::string hiddenSecret(const std::string& value) {
    return "<hidden, " + std::to_string(value.size()) + " bytes>";
}

[[noreturn]] void refuseUpdateUser(const std::string& message) {
    throw sdbus::Error(sensorbus::kErrorUpdateUser, message);
}

[[noreturn]] void refuse(const std::string& what, const std::string& why) {
    LOG_AT(warning) << "Settings:" << what << ":refused:" << why;
    throw sdbus::Error(sensorbus::kErrorInvalidArgs, what + ": " + why);
}

std::size_t distinctCount(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

template <typename Accounts>
auto* findAccount(Accounts& accounts, uint32_t id) {
    const auto it = std::find_if(accounts.begin(), accounts.end(),
                                 [id](const UserAccount& a) { return a.userID == id; });
    return it == accounts.end() ? nullptr : &*it;
}

}  // namespace

DbusSettingsManager::DbusSettingsManager(sdbus::IConnection& connection, std::string objectPath)
    : ManagerAdaptors(connection, std::move(objectPath)) {}

DbusSettingsManager::~DbusSettingsManager() = default;

void DbusSettingsManager::setWakeHook(std::function<void()> hook) { wakeHook_ = std::move(hook); }

void DbusSettingsManager::requireFinite(const std::string& what, double value) {
    // A NaN or infinite limit would silently disable its alarm and be saved as null.
    if (!std::isfinite(value)) {
        refuse(what, "not a finite number");
    }
}

void DbusSettingsManager::requireText(const std::string& what, const std::string& text,
                                      std::size_t maxBytes) {
    if (text.size() > maxBytes) {
        refuse(what, std::to_string(text.size()) + " bytes, at most " + std::to_string(maxBytes));
    }
}

void DbusSettingsManager::checkUserArguments(const NewUsers& newUsers,
                                             const ModdedUsers& moddedUsers) {
    const auto maxEntries = std::to_string(limits::kMaxAccounts);
    if (newUsers.size() > limits::kMaxAccounts) {
        refuse("UpdateUser newUsers",
               std::to_string(newUsers.size()) + " entries, at most " + maxEntries);
    }
    if (moddedUsers.size() > limits::kMaxAccounts) {
        refuse("UpdateUser moddedUsers",
               std::to_string(moddedUsers.size()) + " entries, at most " + maxEntries);
    }
    for (const auto& user : newUsers) {
        requireText("UpdateUser newUsers", user.get<0>());
    }
    for (const auto& user : moddedUsers) {
        requireText("UpdateUser moddedUsers", user.get<1>());
    }
}

void DbusSettingsManager::checkNewUsers(
    const std::vector<sdbus::Struct<std::string, uint32_t>>& newUsers, uint32_t& maxId) const {
    std::vector<std::pair<std::string, uint32_t>> sorted;
    for (const auto& user : newUsers) {
        sorted.emplace_back(user.get<0>(), user.get<1>());
    }
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        refuseUpdateUser("UpdateUsers addUsers called with duplicate user names");
    }
    for (const auto& user : newUsers) {
        for (const auto& account : settings_.Accounts) {
            if (account.userName == user.get<0>()) {
                refuseUpdateUser(
                    "UpdateUsers addUsers called with username that matches an existing "
                    "username:" +
                    user.get<0>());
            }
            maxId = std::max(maxId, account.userID);
        }
    }
}

void DbusSettingsManager::checkModdedUsers(
    const std::vector<sdbus::Struct<uint32_t, std::string, uint32_t>>& moddedUsers) const {
    for (const auto& user : moddedUsers) {
        if (user.get<0>() == defaults::kAdminId) {
            refuseUpdateUser("UpdateUsers moddedUsers cannot modify default admin acct");
        }
        const auto sameName = std::count_if(
            moddedUsers.begin(), moddedUsers.end(),
            [&](const auto& u) { return u.template get<1>() == user.template get<1>(); });
        if (sameName > 1) {
            refuseUpdateUser("UpdateUsers moddedUsers called with duplicate username:" +
                             user.get<1>());
        }
        if (findAccount(settings_.Accounts, user.get<0>()) == nullptr) {
            refuseUpdateUser("UpdateUsers moddedUsers called with id that doesn't exist:" +
                             std::to_string(user.get<0>()));
        }
    }
}

void DbusSettingsManager::checkRemovedUsers(const std::vector<uint32_t>& removedUsers) const {
    const bool anyInvalid =
        std::any_of(removedUsers.begin(), removedUsers.end(), [this](uint32_t id) {
            return id == defaults::kAdminId || findAccount(settings_.Accounts, id) == nullptr;
        });
    if (settings_.Accounts.size() <= removedUsers.size()) {
        refuseUpdateUser(
            "UpdateUsers removedUsers called with more ID's than accounts; At least one account "
            "must exist.");
    }
    if (anyInvalid) {
        refuseUpdateUser("UpdateUsers removedUsers called with an invalid ID");
    }
}

void DbusSettingsManager::UpdateUser(sdbus::Result<std::vector<uint32_t>>&& result,
                                     NewUsers newUsers, ModdedUsers moddedUsers,
                                     std::vector<uint32_t> removedUsers) {
    answerLater(std::move(result),
                [=] { return updateUsers(newUsers, moddedUsers, removedUsers); });
}

std::vector<uint32_t> DbusSettingsManager::updateUsers(const NewUsers& newUsers,
                                                       const ModdedUsers& moddedUsers,
                                                       const std::vector<uint32_t>& removedUsers) {
    checkUserArguments(newUsers, moddedUsers);
    std::vector<uint32_t> ids;
    {
        // Held until the save is done, so an undo restores exactly what this call replaced.
        const std::lock_guard<std::mutex> saveLock(saveMutex_);
        std::vector<UserAccount> before;
        storeChange("Accounts", [&](Settings& s) {
            uint32_t maxId = 0;
            if (!newUsers.empty()) checkNewUsers(newUsers, maxId);
            if (!moddedUsers.empty()) checkModdedUsers(moddedUsers);
            if (!removedUsers.empty()) checkRemovedUsers(removedUsers);
            // Every removed ID exists by now, so this cannot wrap.
            const auto after = s.Accounts.size() - distinctCount(removedUsers) + newUsers.size();
            if (after > limits::kMaxAccounts) {
                refuse("UpdateUser", std::to_string(after) + " accounts after the call, at most " +
                                         std::to_string(limits::kMaxAccounts));
            }
            before = s.Accounts;
            for (const auto& user : newUsers) {
                s.Accounts.emplace_back(user.get<0>(), ++maxId, user.get<1>());
                ids.push_back(maxId);
            }
            for (const auto& user : moddedUsers) {
                auto* account = findAccount(s.Accounts, user.get<0>());
                account->userName = user.get<1>();
                account->userPermissions = user.get<2>();
            }
            for (const uint32_t id : removedUsers) {
                s.Accounts.erase(
                    std::remove_if(s.Accounts.begin(), s.Accounts.end(),
                                   [id](const UserAccount& a) { return a.userID == id; }),
                    s.Accounts.end());
            }
        });
        try {
            saveLocked();
        } catch (const std::runtime_error& e) {
            storeChange("Accounts", [&](Settings& s) { s.Accounts = before; });
            throw sdbus::Error(sensorbus::kErrorSettingsNotSaved,
                               "Accounts not changed: " + std::string(e.what()));
        }
    }
    emitChanged({"Accounts"});
    return ids;
}

std::string DbusSettingsManager::hashOf(uint32_t id) const {
    const std::lock_guard<std::mutex> lock(settingsMutex_);
    const UserAccount* account = findAccount(settings_.Accounts, id);
    if (account == nullptr) {
        throw sdbus::Error(sensorbus::kErrorSubmitPassword,
                           "No entry with corresponding id: " + std::to_string(id) + " stored");
    }
    return account->passwordHash;
}

uint8_t DbusSettingsManager::setPassword(const std::string& password, uint32_t id) {
    constexpr uint8_t kFailed = 2;
    constexpr uint8_t kStored = 3;
    UserAccount changed("", id, 0, hashOf(id));
    try {
        // Hashed before any lock is taken: it takes tens of milliseconds.
        changed.SetPassword(password);
        const std::lock_guard<std::mutex> saveLock(saveMutex_);
        std::string previous;
        storeChange("", [&](Settings& s) {
            auto* account = findAccount(s.Accounts, id);
            if (account == nullptr) {
                throw std::out_of_range("account " + std::to_string(id) + " removed meanwhile");
            }
            previous = account->passwordHash;
            account->passwordHash = changed.passwordHash;
        });
        try {
            saveLocked();
        } catch (const std::runtime_error&) {
            // Reported as failed, so the old password must stay the one that works.
            storeChange("", [&](Settings& s) {
                if (auto* account = findAccount(s.Accounts, id)) account->passwordHash = previous;
            });
            throw;
        }
    } catch (const std::exception& e) {
        LOG_AT(error) << "Settings:SubmitPassword:" << e.what();
        return kFailed;
    }
    return kStored;
}

void DbusSettingsManager::SubmitPassword(sdbus::Result<uint8_t>&& result, std::string password,
                                         uint8_t mode, uint32_t id) {
    answerLater(std::move(result), [=] { return submitPassword(password, mode, id); });
}

uint8_t DbusSettingsManager::submitPassword(const std::string& password, uint8_t mode,
                                            uint32_t id) {
    requireText("SubmitPassword password", password, limits::kMaxPasswordBytes);
    switch (mode) {
        case 0:
            return UserAccount("", id, 0, hashOf(id)).verify_password(password) ? 1 : 0;
        case 1:
            return setPassword(password, id);
        default:
            throw sdbus::Error(sensorbus::kErrorSubmitPassword,
                               "SubmitPassword called invalid mode code: " + std::to_string(mode));
    }
}

std::string DbusSettingsManager::Model() { return calData_->model(); }
std::string DbusSettingsManager::Serial() { return calData_->serial(); }
std::string DbusSettingsManager::CalDate() { return calData_->calDate(); }
std::string DbusSettingsManager::SensorApplicationVersion() {
    return defaults::kApplicationVersion;
}

std::string DbusSettingsManager::SensorName() { return readSetting(&Settings::SensorName); }
void DbusSettingsManager::SensorName(const std::string& value) {
    requireText("SensorName", value);
    changeSetting("SensorName", [&](Settings& s) { s.SensorName = value; });
    LOG_AT(info) << "Settings:SensorName:" << value;
}

double DbusSettingsManager::MinSignalThreshold() {
    return readSetting(&Settings::MinSignalThreshold);
}
void DbusSettingsManager::MinSignalThreshold(const double& value) {
    requireFinite("MinSignalThreshold", value);
    changeSetting("MinSignalThreshold", [&](Settings& s) { s.MinSignalThreshold = value; });
    LOG_AT(info) << "Settings:MinSignalThreshold:" << value;
}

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
    const auto stored = value >= 1 && value <= 4 ? static_cast<pwrline::AlarmEnable>(value)
                                                 : pwrline::AlarmEnable::disabled;
    changeSetting("AlarmEnable", [&](Settings& s) { s.AlarmEnable = stored; });
    LOG_AT(info) << "Settings:AlarmEnable:" << stored;
}

uint8_t DbusSettingsManager::AlarmMode() {
    return static_cast<uint8_t>(readSetting(&Settings::AlarmMode));
}
void DbusSettingsManager::AlarmMode(const uint8_t& value) {
    const auto stored =
        value == 0 ? pwrline::AlarmStatus::latched : pwrline::AlarmStatus::unlatched;
    changeSetting("AlarmMode", [&](Settings& s) { s.AlarmMode = stored; });
    LOG_AT(info) << "Settings:AlarmMode:" << static_cast<uint32_t>(stored);
}

uint8_t DbusSettingsManager::PTTMode() {
    return static_cast<uint8_t>(readSetting(&Settings::PTTMode));
}
void DbusSettingsManager::PTTMode(const uint8_t& value) {
    const auto stored =
        value <= 1 ? static_cast<pwrline::LineMode>(value) : pwrline::LineMode::closed;
    changeSetting("PTTMode", [&](Settings& s) { s.PTTMode = stored; });
    LOG_AT(info) << "Settings:PTTMode:" << static_cast<uint32_t>(stored);
}

double DbusSettingsManager::ForwardMin() { return readSetting(&Settings::ForwardMin); }
void DbusSettingsManager::ForwardMin(const double& value) {
    requireFinite("ForwardMin", value);
    changeSetting("ForwardMin", [&](Settings& s) { s.ForwardMin = value; });
    LOG_AT(info) << "Settings:ForwardMin:" << value;
}

double DbusSettingsManager::ForwardMax() { return readSetting(&Settings::ForwardMax); }
void DbusSettingsManager::ForwardMax(const double& value) {
    requireFinite("ForwardMax", value);
    changeSetting("ForwardMax", [&](Settings& s) { s.ForwardMax = value; });
    LOG_AT(info) << "Settings:ForwardMax:" << value;
}

double DbusSettingsManager::VSWRMin() { return readSetting(&Settings::VSWRMin); }
void DbusSettingsManager::VSWRMin(const double& value) {
    requireFinite("VSWRMin", value);
    changeSetting("VSWRMin", [&](Settings& s) { s.VSWRMin = value; });
    LOG_AT(info) << "Settings:VSWRMin:" << value;
}

double DbusSettingsManager::VSWRMax() { return readSetting(&Settings::VSWRMax); }
void DbusSettingsManager::VSWRMax(const double& value) {
    requireFinite("VSWRMax", value);
    changeSetting("VSWRMax", [&](Settings& s) { s.VSWRMax = value; });
    LOG_AT(info) << "Settings:VSWRMax:" << value;
}

std::vector<std::string> DbusSettingsManager::SNMPManagerAddress() {
    return readSetting(&Settings::SNMPManagerAddress);
}
void DbusSettingsManager::SNMPManagerAddress(const std::vector<std::string>& value) {
    if (value.size() > limits::kMaxManagerAddresses) {
        refuse("SNMPManagerAddress", std::to_string(value.size()) + " entries, at most " +
                                         std::to_string(limits::kMaxManagerAddresses));
    }
    for (const auto& address : value) {
        requireText("SNMPManagerAddress", address);
    }
    changeSetting("SNMPManagerAddress", [&](Settings& s) { s.SNMPManagerAddress = value; });
    std::string listed;
    for (const auto& address : value) {
        listed += " " + address;
    }
    LOG_AT(info) << "Settings:SNMPManagerAddress:" << listed;
}

std::string DbusSettingsManager::SNMPCommunityReadOnly() {
    return readSetting(&Settings::SNMPCommunityReadOnly);
}
void DbusSettingsManager::SNMPCommunityReadOnly(const std::string& value) {
    requireText("SNMPCommunityReadOnly", value);
    changeSetting("SNMPCommunityReadOnly", [&](Settings& s) { s.SNMPCommunityReadOnly = value; });
    LOG_AT(info) << "Settings:SNMPCommunityReadOnly:" << hiddenSecret(value);
}

std::string DbusSettingsManager::SNMPCommunityReadWrite() {
    return readSetting(&Settings::SNMPCommunityReadWrite);
}
void DbusSettingsManager::SNMPCommunityReadWrite(const std::string& value) {
    requireText("SNMPCommunityReadWrite", value);
    changeSetting("SNMPCommunityReadWrite", [&](Settings& s) { s.SNMPCommunityReadWrite = value; });
    LOG_AT(info) << "Settings:SNMPCommunityReadWrite:" << hiddenSecret(value);
}

std::string DbusSettingsManager::SNMPCommunityTrap() {
    return readSetting(&Settings::SNMPCommunityTrap);
}
void DbusSettingsManager::SNMPCommunityTrap(const std::string& value) {
    requireText("SNMPCommunityTrap", value);
    changeSetting("SNMPCommunityTrap", [&](Settings& s) { s.SNMPCommunityTrap = value; });
    LOG_AT(info) << "Settings:SNMPCommunityTrap:" << hiddenSecret(value);
}

uint8_t DbusSettingsManager::SNMPTrapsEnable() { return readSetting(&Settings::SNMPTrapsEnable); }
void DbusSettingsManager::SNMPTrapsEnable(const uint8_t& value) {
    changeSetting("SNMPTrapsEnable", [&](Settings& s) { s.SNMPTrapsEnable = value != 0; });
    LOG_AT(info) << "Settings:SNMPTrapsEnable:" << (value != 0 ? 1 : 0);
}

uint8_t DbusSettingsManager::SNMPSetsEnable() { return readSetting(&Settings::SNMPSetsEnable); }
void DbusSettingsManager::SNMPSetsEnable(const uint8_t& value) {
    changeSetting("SNMPSetsEnable", [&](Settings& s) { s.SNMPSetsEnable = value != 0; });
    LOG_AT(info) << "Settings:SNMPSetsEnable:" << (value != 0 ? 1 : 0);
}

uint32_t DbusSettingsManager::AlarmDelay() { return readSetting(&Settings::AlarmDelay); }
void DbusSettingsManager::AlarmDelay(const uint32_t& value) {
    changeSetting("AlarmDelay", [&](Settings& s) { s.AlarmDelay = value; });
    LOG_AT(info) << "Settings:AlarmDelay:" << value;
}

void DbusSettingsManager::storeChange(const std::string&, const Change& change) {
    const std::lock_guard<std::mutex> lock(settingsMutex_);
    change(settings_);
}

void DbusSettingsManager::changeSetting(const std::string& propertyName, const Change& change) {
    {
        // Held until the save is done, so an undo restores exactly what this call replaced.
        const std::lock_guard<std::mutex> saveLock(saveMutex_);
        const Settings before = settingsSnapshot();
        storeChange(propertyName, change);
        try {
            saveLocked();
        } catch (const std::runtime_error& e) {
            // Reported as failed, so the old value must stay the one in force: otherwise the
            // sensor would run on a value no client was told of and a restart would drop.
            storeChange(propertyName, [&](Settings& s) { s = before; });
            throw sdbus::Error(sensorbus::kErrorSettingsNotSaved,
                               "Settings not saved, nothing changed: " + std::string(e.what()));
        }
    }
    emitChanged({propertyName});
}

void DbusSettingsManager::emitChanged(const std::vector<std::string>& propertyNames) {
    emitPropertiesChangedSignal(com::talvik::m7120::Sensor::Manager_adaptor::INTERFACE_NAME,
                                propertyNames);
    wakeBus();
}

void DbusSettingsManager::wakeBus() const {
    if (wakeHook_) {
        wakeHook_();
    }
}

Settings DbusSettingsManager::settingsSnapshot() const {
    const std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_;
}

void DbusSettingsManager::read_user_settings() {
    const auto content = store_->read();
    if (content.status == pwrline::SettingsStore::Status::Absent) {
        return;
    }
    Settings loaded;
    if (content.status == pwrline::SettingsStore::Status::Loaded) {
        LOG_AT(info) << "settings_file exists";
        from_json(content.json, loaded);
    }
    const std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_ = std::move(loaded);
}

void DbusSettingsManager::saveLocked() {
    const nlohmann::json json = settingsSnapshot();
    try {
        store_->write(json);
    } catch (const std::runtime_error&) {
        LOG_AT(error) << "Settings:write_user_settings: Failed to open file " << store_->path();
        throw;
    }
}

void DbusSettingsManager::set_zero_offsets(int32_t forwardOffset, int32_t reflectedOffset) {
    // Under saveMutex_ like every change of the record, so an undo elsewhere never reverts it.
    const std::lock_guard<std::mutex> saveLock(saveMutex_);
    {
        const std::lock_guard<std::mutex> lock(settingsMutex_);
        settings_.ForwardOffset = forwardOffset;
        settings_.ReflectedOffset = reflectedOffset;
    }
    saveLocked();
}

std::optional<Settings> DbusSettingsManager::factoryRecord(const std::string& factoryPath) const {
    if (!store_->exists() || !fileExists(factoryPath)) {
        return std::nullopt;
    }
    const auto content = pwrline::SettingsFile(factoryPath).read();
    Settings factory;
    if (content.status == pwrline::SettingsStore::Status::Loaded) {
        from_json(content.json, factory);
    }
    return factory;
}

void DbusSettingsManager::restore_factory_settings(const std::string& factoryPath) {
    // Read and hashed before any lock is taken, so nothing waits for either.
    const auto factory = factoryRecord(factoryPath);
    UserAccount reset;
    reset.SetPassword(calData_->serial());
    {
        const std::lock_guard<std::mutex> saveLock(saveMutex_);
        storeChange(kWholeRecord, [&](Settings& s) {
            if (factory) {
                s = *factory;
            }
            // A restored file without accounts must not leave the device without a login.
            if (s.Accounts.empty()) {
                LOG_AT(warning) << "Settings:restore_factory_settings:no account, default admin "
                                   "restored";
                s.Accounts.push_back(pwrline::commonConfig::defaultAdminAccount());
            }
            s.Accounts.front().passwordHash = reset.passwordHash;
            s.Accounts.front().userPermissions = defaults::kAdminPermissions;
        });
        try {
            saveLocked();
        } catch (const std::runtime_error& e) {
            LOG_AT(error) << "Settings:restore_factory_settings:in effect but not saved:"
                          << e.what();
        }
    }
    announce_all_settings();
}

}  // namespace DBusServer
