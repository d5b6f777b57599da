/*
 * Turns the sensor's floating-point values into the agent's scaled 32-bit integers, and its texts
 * into printable strings. Each numeric conversion ends in saturate, so no cast goes out of range.
 */
#include "Scaling.hpp"

#include <cmath>
#include <ctime>
#include <limits>

namespace scaling {

namespace {

constexpr double kMax = std::numeric_limits<int32_t>::max();
constexpr double kMin = std::numeric_limits<int32_t>::min();

// Takes an already integral double. Comparing it with kMax and kMin before the cast keeps
// out-of-range values away from static_cast.
int32_t saturate(double scaled) {
    if (std::isnan(scaled)) return 0;
    if (scaled >= kMax) return std::numeric_limits<int32_t>::max();
    if (scaled <= kMin) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

}  // namespace

int32_t truncated(double value, double factor) {
    const double scaled = value * factor;
    // Example: 12.37 W with kPower gives 123.7, truncated to 123. A value of -0.5 gives 0 without
    // reaching saturate.
    return scaled > 0 ? saturate(std::trunc(scaled)) : 0;
}

int32_t rounded(double value, double factor) { return saturate(std::round(value * factor)); }

std::string cleanText(const std::string& text) {
    std::string kept;
    for (const char c : text) {
        if (c >= 0x20 && c <= 0x7E) kept += c;
    }
    // Only the blank survives the filter among the white-space characters.
    const auto first = kept.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

std::string maxHoldTime(uint64_t time) {
    // Example: low bits 0xFFFFFFFF become -1, which yields an empty string.
    const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(time & 0xFFFFFFFFu));
    if (seconds <= 0) return {};
    const std::time_t t = seconds;
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace scaling
