/*
 * Tracks the doubling wait between failed discoveries; a zero delay means no failure since the
 * last success, so consecutive failures wait 1, 2, 4, 8, 16, 32, then 60 s.
 */
#include "DiscoveryBackoff.hpp"

#include <algorithm>

bool DiscoveryBackoff::failed(Clock::time_point now) {
    const bool first = delay_.count() == 0;
    delay_ = first ? kFirstDelay : std::min(delay_ * 2, kMaxDelay);
    next_ = now + delay_;
    return first;
}

void DiscoveryBackoff::succeeded() {
    delay_ = std::chrono::seconds{0};
    next_ = {};
}
