#pragma once

// Names of the sensor's bus service, shared by the service and its clients. Interface names come
// from the generated classes (Manager_adaptor::INTERFACE_NAME, Data_adaptor::INTERFACE_NAME).
namespace sensorbus {

inline constexpr const char* kServiceName = "com.talvik.m7120.Sensor";
inline constexpr const char* kObjectPath = "/com/talvik/m7120/Sensor";

inline constexpr const char* kErrorUpdateUser = "com.talvik.m7120.Sensor.Manager.UpdateUser";
inline constexpr const char* kErrorSubmitPassword =
    "com.talvik.m7120.Sensor.Manager.SubmitPassword";
// A value past the bounds in Limits.hpp (or not a finite number) was refused; nothing changed.
inline constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
// A change was kept in memory but could not be saved to the settings file.
inline constexpr const char* kErrorSettingsNotSaved =
    "com.talvik.m7120.Sensor.Manager.SettingsNotSaved";

// The measurement cycle pauses this long after each DataAvailable; clients take it as the
// readings' update period.
inline constexpr int kCyclePauseMs = 100;

}  // namespace sensorbus
