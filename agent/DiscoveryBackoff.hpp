#pragma once

#include <chrono>

// When an inform receiver's engine ID may be asked for again. The first discovery goes at once;
// after a failed one (no answer, or an answer without an engine ID) the next waits 1 s, then
// twice as long after each further failure, at most 60 s. An answer starts over. Time is handed
// in, so the rule is tested without waiting.
class DiscoveryBackoff {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kFirstDelay{1};
    static constexpr std::chrono::seconds kMaxDelay{60};

    bool mayAsk(Clock::time_point now) const { return now >= next_; }
    // A failed discovery at `now`; true for the first failure since the last success, the one
    // worth a log record.
    bool failed(Clock::time_point now);
    void succeeded();

  private:
    std::chrono::seconds delay_{0};
    Clock::time_point next_{};
};
