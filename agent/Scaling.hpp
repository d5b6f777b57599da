#pragma once

#include <cstdint>
#include <string>

// Conversions between the sensor's physical values and the agent's scaled integers.
namespace scaling {

inline constexpr double kPower = 10.0;   // watts and degrees in tenths
inline constexpr double kRatio = 100.0;  // VSWR and the signal threshold in hundredths

// value x factor with the fraction dropped; negative values give 0 (the initial read's rule).
// Values beyond the field's range saturate, and NaN gives 0.
int32_t truncated(double value, double factor);
// value x factor rounded to the nearest integer, halves away from zero (the change rule).
// Values beyond the field's range saturate, and NaN gives 0.
int32_t rounded(double value, double factor);

// Keeps the octets 0x20..0x7E and trims surrounding white space.
std::string cleanText(const std::string& text);

// "%Y-%m-%d %H:%M:%S" local time of the low 32 bits of `time` taken as signed seconds since the
// epoch; empty when that is 0 or negative.
std::string maxHoldTime(uint64_t time);

}  // namespace scaling
