#pragma once

#include <string>

namespace DBusServer {

class SettingsChanges;

// The record a long press of the reset button installs: the factory file's record (when the
// settings file and the factory file exist, else the record in force), with the first account's
// password reset to `serial` and all permissions. Installed and saved in one step under the write
// lock, so no save of the old record can land after it; a failed save is logged and the record
// stays in force. The caller announces all settings afterwards.
void restoreFactoryRecord(SettingsChanges& changes, const std::string& factoryPath,
                          const std::string& serial);

}  // namespace DBusServer
