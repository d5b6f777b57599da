#include "FactoryRestore.hpp"

#include <optional>
#include <stdexcept>

#include "AtomicFile.hpp"
#include "Defaults.hpp"
#include "Logger.hpp"
#include "SettingsChanges.hpp"

namespace DBusServer {

using pwrline::Settings;

namespace {

// The record a factory restore installs, or nothing when no restore applies.
std::optional<Settings> factoryRecord(const SettingsChanges& changes,
                                      const std::string& factoryPath) {
    if (!changes.saved() || !fileExists(factoryPath)) {
        return std::nullopt;
    }
    const auto content = pwrline::SettingsFile(factoryPath).read();
    Settings factory;
    if (content.status == pwrline::SettingsStore::Status::Loaded) {
        from_json(content.json, factory);
    }
    return factory;
}

}  // namespace

void restoreFactoryRecord(SettingsChanges& changes, const std::string& factoryPath,
                          const std::string& serial) {
    // Read and hashed before any lock is taken, so nothing waits for either.
    const auto factory = factoryRecord(changes, factoryPath);
    pwrline::commonConfig::UserAccount reset;
    reset.SetPassword(serial);
    try {
        changes.replaceRecord([&](Settings& s) {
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
    } catch (const std::runtime_error& e) {
        LOG_AT(error) << "Settings:restore_factory_settings:in effect but not saved:" << e.what();
    }
}

}  // namespace DBusServer
