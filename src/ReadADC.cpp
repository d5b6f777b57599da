/*
 * Turns raw ADC counts into temperature, temperature-compensated forward and reflected power, and
 * VSWR, storing each result in atomic fields that the getters return later. Update reads forward,
 * then reflected, and each of those reads the temperature again to pick a factor from a 71-entry
 * table, built once by linear interpolation between knots ten degrees apart.
 */
#include "ReadADC.hpp"

#include <cmath>

#include "Logger.hpp"

namespace {

constexpr int kKnotStep = 10;
constexpr std::array<double, 8> kKnots = {0.914, 0.956, 1.0, 1.047, 1.1, 1.158, 1.216, 1.274};
constexpr double kDefaultTemperature = 24.0;

std::array<double, ReadADC::kTableSize> buildTable() {
    std::array<double, ReadADC::kTableSize> table{};
    for (int degree = 0; degree < ReadADC::kTableSize; ++degree) {
        // Degree 70 would index past the last pair, so the knot is capped at 6 and the value lands
        // exactly on the last knot. Degree 25: knot 2, step 0.0047, value 1.0235.
        const int knot = std::min(degree / kKnotStep, static_cast<int>(kKnots.size()) - 2);
        const double step = (kKnots[knot + 1] - kKnots[knot]) / kKnotStep;
        const double value = kKnots[knot] + step * (degree - knot * kKnotStep);
        table[degree] = std::round(value * 10000.0) / 10000.0;
    }
    return table;
}

}  // namespace

const std::array<double, ReadADC::kTableSize>& ReadADC::TemperatureTable() {
    static const auto table = buildTable();
    return table;
}

ReadADC::ReadADC(ADCInterface* adc) : adc_(adc) {}

double ReadADC::GetTemperature() {
    const int32_t count = adc_->readTemperature();
    double temperature = kDefaultTemperature;
    if (count < kOverRange) {
        // Count 1000 gives (500 - 424) / 6.25 = 12.16; an over-range count keeps the 24.0 default.
        temperature = (count * 0.5 - 424.0) / 6.25;
    } else {
        LOG_AT(error) << "ReadADC:Temperature:OverRange:" << static_cast<double>(count);
    }
    temperature_ = temperature;
    return temperature;
}

double ReadADC::GetTemperatureFactor() {
    const double t = GetTemperature();
    double whole = 0.0;
    const double fraction = std::modf(t, &whole);
    const auto& table = TemperatureTable();
    // Temperatures of 70 or more use the last entry and anything below 1 the first, without
    // interpolating. At 25.5 degrees: 1.0235 + (1.0282 - 1.0235) x 0.5 = 1.02585.
    if (whole >= kTableSize - 1) {
        return table.back();
    }
    if (whole <= 0.0) {
        return table.front();
    }
    const auto i = static_cast<std::size_t>(whole);
    return table[i] + (table[i + 1] - table[i]) * fraction;
}

double ReadADC::GetPowerMeasurement(int32_t offset, int32_t count, double gain) {
    if (count >= kOverRange) {
        LOG_AT(error) << "ReadADC:GetPowerMeasurement:OverRange:" << count;
        // An over-range count is treated as 0, which yields 0 power whenever the offset is
        // positive.
        count = 0;
    }
    const double factor = GetTemperatureFactor();
    // The temperature is read, and temperature_ updated, even when the result is 0.
    if (count < offset) {
        return 0.0;
    }
    // 64-bit difference: a large negative offset must not overflow.
    const auto difference = static_cast<int64_t>(count) - static_cast<int64_t>(offset);
    return static_cast<double>(difference) * gain * factor;
}

double ReadADC::GetForwardPower() {
    const int32_t count = adc_->readForward();
    const double power = GetPowerMeasurement(forwardOffset_, count, forwardGain_);
    forward_ = power;
    return power;
}

double ReadADC::GetReflectedPower() {
    const int32_t count = adc_->readReflected();
    const double power = GetPowerMeasurement(reflectedOffset_, count, reflectedGain_);
    reflected_ = power;
    return power;
}

double ReadADC::CalcVSWR(double forward, double reflected) {
    double vswr = 1.0;
    if (forward > reflected && forward > 0.0 && reflected > 0.0) {
        // Forward 100, reflected 4: rho 0.2, VSWR 1.2 / 0.8 = 1.5. Near-equal powers are capped at
        // 99, and equal, zero or reversed ones give 1.
        const double rho = std::sqrt(reflected / forward);
        vswr = std::min((1.0 + rho) / (1.0 - rho), kMaxVSWR);
    }
    vswr_ = vswr;
    return vswr;
}

void ReadADC::Update() {
    const double forward = GetForwardPower();
    const double reflected = GetReflectedPower();
    CalcVSWR(forward, reflected);
}

void ReadADC::Zero() {
    // The current raw counts become the offsets, so the present input reads as zero power from
    // then on.
    forwardOffset_ = adc_->readForward();
    reflectedOffset_ = adc_->readReflected();
}

void ReadADC::SetForwardOffset(int32_t offset) {
    LOG_AT(info) << "ReadADC:SetForwardOffset:" << offset;
    forwardOffset_ = offset;
}

void ReadADC::SetReflectedOffset(int32_t offset) {
    LOG_AT(info) << "ReadADC:SetReflectedOffset:" << offset;
    reflectedOffset_ = offset;
}

void ReadADC::SetForwardCal(double gain) {
    LOG_AT(info) << "ReadADC:SetForwardCal:" << gain;
    forwardGain_ = gain;
}

void ReadADC::SetReflectedCal(double gain) {
    LOG_AT(info) << "ReadADC:SetReflectedCal:" << gain;
    reflectedGain_ = gain;
}
