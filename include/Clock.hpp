#pragma once

#include <cstdint>

// Time as the engine sees it; tests replace it to drive delays without sleeping.
class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic time in nanoseconds, for alarm delays.
    virtual int64_t monotonicNs() const = 0;
    // Wall-clock Unix time in seconds (the width of the platform's time_t), for held maxima.
    virtual int64_t unixSeconds() const = 0;
};

class SystemClock : public Clock {
  public:
    int64_t monotonicNs() const override;
    int64_t unixSeconds() const override;
};
