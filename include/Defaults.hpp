#pragma once

// Program-wide defaults of the measurement program, defined once.
namespace defaults {

inline constexpr const char* kModel = "7120E";
inline constexpr const char* kSerial = "508914163";
inline constexpr const char* kCalDate = "2020-03-16T12:00:00";
inline constexpr double kGain = 1.0;
inline constexpr int kWiperPosition = 0;

}  // namespace defaults

namespace defaults {

inline constexpr const char* kSensorName = kModel;
inline constexpr const char* kManagerAddress = "192.168.0.10";
inline constexpr const char* kCommunity = "qwzmtr";
inline constexpr const char* kApplicationVersion = RFPROBE_VERSION;  // the project version

// The default administrator account. The hash is argon2id (m=32768, t=1, p=1) of the factory
// password given in the README; the clear password is not kept in the program.
inline constexpr const char* kAdminName = "admin";
inline constexpr unsigned kAdminId = 1;
inline constexpr unsigned kAdminPermissions = 255;
inline constexpr const char* kAdminPasswordHash =
    "$argon2id$v=19$m=32768,t=1,p=1$5P54OJTbTsGIcbYT9UtWhg$"
    "XWdjezh0OcPAm3jCsCv4Y/6iF5Hu/c+GnalXkRPcmNs";

}  // namespace defaults
