#pragma once

// Program-wide defaults of the measurement program, defined once.
namespace defaults {

inline constexpr const char* kModel = "7120E";
inline constexpr const char* kSerial = "508914163";
inline constexpr const char* kCalDate = "2020-03-16T12:00:00";
inline constexpr double kGain = 1.0;
inline constexpr int kWiperPosition = 0;

}  // namespace defaults
