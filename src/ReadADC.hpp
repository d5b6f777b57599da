#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "ADCReader.hpp"

// Converts raw counts into temperature, forward and reflected power and VSWR.
//
// Update() runs on the measurement thread while Zero() and the setters may run on the D-Bus
// thread: every field is a std::atomic, so a reader always sees a whole old or new value.
class ReadADC {
  public:
    static constexpr int32_t kOverRange = 4096;
    static constexpr double kMaxVSWR = 99.0;
    static constexpr int kTableSize = 71;

    explicit ReadADC(ADCInterface* adc);

    void Update();
    double GetTemperature();
    double GetTemperatureFactor();
    double GetPowerMeasurement(int32_t offset, int32_t count, double gain);
    double GetForwardPower();
    double GetReflectedPower();
    double CalcVSWR(double forward, double reflected);
    void Zero();

    void SetForwardOffset(int32_t offset);
    void SetReflectedOffset(int32_t offset);
    void SetForwardCal(double gain);
    void SetReflectedCal(double gain);

    double GetForward() const { return forward_; }
    double GetReflected() const { return reflected_; }
    double GetVSWR() const { return vswr_; }
    double GetLastTemperature() const { return temperature_; }
    int32_t GetForwardOffset() const { return forwardOffset_; }
    int32_t GetReflectedOffset() const { return reflectedOffset_; }

    // Temperature compensation factor per whole degree Celsius, 0 to 70.
    static const std::array<double, kTableSize>& TemperatureTable();

  private:
    ADCInterface* adc_;
    std::atomic<double> temperature_{0.0};
    std::atomic<double> forward_{0.0};
    std::atomic<double> reflected_{0.0};
    std::atomic<double> vswr_{1.0};
    std::atomic<double> forwardGain_{0.0};
    std::atomic<int32_t> forwardOffset_{0};
    std::atomic<int32_t> reflectedOffset_{0};
    std::atomic<double> reflectedGain_{0.0};
};
