#pragma once

#include <string>

#include "ADCReader.hpp"

// Channel counts set by the test; records the order of reads ("T", "F", "R").
class FakeADC : public ADCInterface {
  public:
    int32_t temperature = 1148;  // 24.0 degrees
    int32_t forward = 0;
    int32_t reflected = 0;
    std::string reads;

    int32_t readTemperature() override { return reads += 'T', temperature; }
    int32_t readForward() override { return reads += 'F', forward; }
    int32_t readReflected() override { return reads += 'R', reflected; }
};

// Count of the temperature channel for a whole-degree temperature.
inline int32_t countForDegrees(double degrees) {
    return static_cast<int32_t>((degrees * 6.25 + 424.0) / 0.5);
}
