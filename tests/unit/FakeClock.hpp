#pragma once

#include <cstdint>

#include "Clock.hpp"

// Time that moves only when the test says so.
class FakeClock : public Clock {
  public:
    int64_t nowMs = 0;
    int64_t unixNow = 1700000000;

    int64_t monotonicNs() const override { return nowMs * 1000000; }
    int64_t unixSeconds() const override { return unixNow; }
};
