#pragma once

#include <string>

// Every compiled-in absolute file path of the system, defined once. Code opens a path only through
// resolvePath(), so a development or test tree can stand in for the device's file system.
namespace paths {

inline constexpr const char* kSysrootEnv = "RFPROBE_SYSROOT";

inline constexpr const char* kAdcReflected = "/sys/bus/iio/devices/iio:device0/in_voltage0_raw";
inline constexpr const char* kAdcTemperature = "/sys/bus/iio/devices/iio:device0/in_voltage1_raw";
inline constexpr const char* kAdcForward = "/sys/bus/iio/devices/iio:device0/in_voltage2_raw";
inline constexpr const char* kInputDevice = "/dev/input/event0";
inline constexpr const char* kLedRedBrightness = "/sys/class/leds/red/brightness";
inline constexpr const char* kLedBlueTrigger = "/sys/class/leds/blue/trigger";
inline constexpr const char* kNetworkUnit = "/etc/systemd/network/eth0.network";
inline constexpr const char* kNetworkUnitDefault = "/etc/systemd/network/eth0.network.default";
inline constexpr const char* kCalibration = "/etc/talvik/CAL_DATA";
inline constexpr const char* kSettings = "/etc/talvik/settings_file.json";
inline constexpr const char* kFactorySettings = "/etc/talvik/default_settings.json";
inline constexpr const char* kLogFile = "/data/var/talvik/log/app.log";
inline constexpr const char* kFirmwareInfo = "/etc/mender/artifact_info";
// The SNMP agent's persistent data (boot counter).
inline constexpr const char* kAgentStateDir = "/var/lib/rfagentd";

// The path itself when RFPROBE_SYSROOT is unset or empty, otherwise the path under that directory.
std::string resolvePath(const std::string& absolutePath);

}  // namespace paths
