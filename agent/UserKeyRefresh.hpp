#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "UsmUsers.hpp"

// Which SNMPv3 users the agent may go on serving while the sensor's keys are not known, and when
// to ask for them again. The sensor announces its users without keys; each change is followed by
// a read of the keys. Until a read succeeds, a user whose listing changed, or every user when the
// listing stayed the same (a passphrase changed, whose is not said), is served no longer; the
// others keep the keys the agent holds. A failed read is tried again a second later, until one
// succeeds. Time is handed in, so the rule is tested without waiting.
class UserKeyRefresh {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRetry{1};

    // A user as the sensor lists it: name, role, authentication and privacy protocols.
    struct Entry {
        std::string name, role, authProtocol, privProtocol;
        bool operator==(const Entry& o) const {
            return name == o.name && role == o.role && authProtocol == o.authProtocol &&
                   privProtocol == o.privProtocol;
        }
    };

    void listingChanged(const std::vector<Entry>& listing);
    void everyKeyUnknown() { allStale_ = true; }
    // Every key is known again.
    void keysRead(const std::vector<V3User>& users);
    // A read failed at `now`; true for the first failure since the last read, the one worth a
    // log record.
    bool keysFailed(Clock::time_point now);
    // A read is due again; asking clears it until the next failure.
    bool due(Clock::time_point now) const { return retryPending_ && now >= retryAt_; }
    bool retryPending() const { return retryPending_; }
    void asked() { retryPending_ = false; }
    // Of the users the agent holds, those whose keys are still known to be current.
    std::vector<V3User> stillCurrent(const std::vector<V3User>& held) const;

  private:
    std::vector<Entry> listing_;
    std::set<std::string> stale_;
    bool allStale_ = false;
    bool failing_ = false;
    bool retryPending_ = false;
    Clock::time_point retryAt_{};
};
