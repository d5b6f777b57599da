#include "SettingsChanges.hpp"

#include <sdbus-c++/Error.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "Logger.hpp"
#include "SensorBus.hpp"

namespace DBusServer {

using pwrline::Settings;

Settings SettingsChanges::settingsSnapshot() const {
    const std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_;
}

void SettingsChanges::storeChange(const std::string&, const Change& change) {
    const std::lock_guard<std::mutex> lock(settingsMutex_);
    change(settings_);
}

void SettingsChanges::applyChange(const std::string& propertyName, const Change& change) {
    // Held until the save is done, so an undo restores exactly what this call replaced.
    const std::lock_guard<std::mutex> saveLock(saveMutex_);
    const Settings before = settingsSnapshot();
    storeChange(propertyName, change);
    try {
        saveLocked();
    } catch (const std::runtime_error& e) {
        // Reported as failed, so the old value must stay the one in force: otherwise the sensor
        // would run on a value no client was told of and a restart would drop.
        storeChange(propertyName, [&](Settings& s) { s = before; });
        throw NotSaved(e.what());
    }
}

void SettingsChanges::changeSetting(const std::string& propertyName, const Change& change) {
    try {
        applyChange(propertyName, change);
    } catch (const NotSaved& e) {
        throw sdbus::Error(sensorbus::kErrorSettingsNotSaved,
                           "Settings not saved, nothing changed: " + std::string(e.what()));
    }
    announce({propertyName});
}

void SettingsChanges::replaceRecord(const Change& change) {
    const std::lock_guard<std::mutex> saveLock(saveMutex_);
    storeChange(kWholeRecord, change);
    saveLocked();
}

void SettingsChanges::set_zero_offsets(int32_t forwardOffset, int32_t reflectedOffset) {
    // Under saveMutex_ like every change of the record, so an undo elsewhere never reverts it.
    const std::lock_guard<std::mutex> saveLock(saveMutex_);
    {
        const std::lock_guard<std::mutex> lock(settingsMutex_);
        settings_.ForwardOffset = forwardOffset;
        settings_.ReflectedOffset = reflectedOffset;
    }
    saveLocked();
}

void SettingsChanges::read_user_settings(std::unique_ptr<pwrline::SettingsStore> store) {
    store_ = std::move(store);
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

void SettingsChanges::saveLocked() {
    const nlohmann::json json = settingsSnapshot();
    try {
        store_->write(json);
    } catch (const std::runtime_error&) {
        LOG_AT(error) << "Settings:write_user_settings: Failed to open file " << store_->path();
        throw;
    }
}

}  // namespace DBusServer
