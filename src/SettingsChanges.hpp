#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Settings.hpp"

namespace DBusServer {

// The one path by which the settings record changes: store, save, undo when the save fails,
// announce. Every change goes through here, so this is where its locks live.
//
// settingsMutex_ guards the record; saveMutex_ (taken before settingsMutex_) serialises every
// write of the settings file and is held from each change of the record to its save, so each
// save writes a snapshot at least as new as the previous one, and a change that is undone after
// a failed save restores exactly what it replaced. No lock is held while a change is announced,
// because a bus handler may be waiting for one of them while it holds the connection.
class SettingsChanges {
  public:
    // A save that failed; the change it carried has been undone.
    class NotSaved : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };
    using Change = std::function<void(pwrline::Settings&)>;
    // Names the replacement of the whole record in storeChange.
    static constexpr const char* kWholeRecord = "*";

    virtual ~SettingsChanges() = default;

    // A consistent copy of the whole record, for readers on other threads.
    pwrline::Settings settingsSnapshot() const;
    // Runs `read` on the record under the lock, for readers that need only a few fields.
    template <typename F>
    auto withSettings(F&& read) const {
        const std::lock_guard<std::mutex> lock(settingsMutex_);
        return read(settings_);
    }
    template <typename T>
    T readSetting(T pwrline::Settings::*field) const {
        const std::lock_guard<std::mutex> lock(settingsMutex_);
        return settings_.*field;
    }

    // Stores `change` and saves the record. When the save fails the change is undone and NotSaved
    // thrown; an exception from `change` itself (which must throw before it alters anything)
    // passes through with the record untouched.
    void applyChange(const std::string& propertyName, const Change& change);
    // applyChange, then announces `propertyName`; a failed save becomes SettingsNotSaved.
    void changeSetting(const std::string& propertyName, const Change& change);
    // Stores the whole record `change` makes and saves it; the record stays in force when the save
    // fails, which throws the store's std::runtime_error.
    void replaceRecord(const Change& change);
    // Stores and saves the zero offsets; throws std::runtime_error when the file cannot be written
    // (the offsets stay in the record).
    void set_zero_offsets(int32_t forwardOffset, int32_t reflectedOffset);
    // Sends PropertiesChanged for `propertyNames`.
    virtual void announce(const std::vector<std::string>& propertyNames) = 0;

    // Whether a settings file has been saved.
    bool saved() const { return store_->exists(); }

  protected:
    // Installs the store and loads the record from it.
    void read_user_settings(std::unique_ptr<pwrline::SettingsStore> store);
    // Applies `change` to the record under the lock. The engine extends it so that its reaction
    // to the change happens in the same step.
    virtual void storeChange(const std::string& propertyName, const Change& change);

  private:
    // Saves with saveMutex_ already held.
    void saveLocked();

    std::unique_ptr<pwrline::SettingsStore> store_;
    pwrline::Settings settings_;
    mutable std::mutex settingsMutex_;
    std::mutex saveMutex_;
};

}  // namespace DBusServer
