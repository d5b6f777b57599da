/*
 * Tracks, from the sensor's key-less user listings, which held users' keys may be stale, and when
 * to read keys again: listingChanged marks names, keysRead clears every mark and the retry, and
 * keysFailed arms a retry kRetry after the failure.
 */
#include "UserKeyRefresh.hpp"

#include <algorithm>

namespace {

bool listed(const std::vector<UserKeyRefresh::Entry>& listing, const UserKeyRefresh::Entry& e) {
    return std::find(listing.begin(), listing.end(), e) != listing.end();
}

}  // namespace

void UserKeyRefresh::listingChanged(const std::vector<Entry>& listing) {
    // An identical listing means a key changed without saying whose, so every user goes stale. A
    // user changed in any field is caught by both loops: old a/ro and new a/rw mark a.
    if (listing == listing_) allStale_ = true;
    for (const auto& entry : listing) {
        if (!listed(listing_, entry)) stale_.insert(entry.name);
    }
    for (const auto& entry : listing_) {
        if (!listed(listing, entry)) stale_.insert(entry.name);
    }
    listing_ = listing;
}

void UserKeyRefresh::keysRead(const std::vector<V3User>& users) {
    listing_.clear();
    for (const auto& u : users) {
        listing_.push_back({u.name, u.role, u.authProtocol, u.privProtocol});
    }
    stale_.clear();
    allStale_ = false;
    failing_ = false;
    retryPending_ = false;
}

bool UserKeyRefresh::keysFailed(Clock::time_point now) {
    retryPending_ = true;
    retryAt_ = now + kRetry;
    const bool first = !failing_;
    failing_ = true;
    return first;
}

std::vector<V3User> UserKeyRefresh::stillCurrent(const std::vector<V3User>& held) const {
    std::vector<V3User> current;
    if (allStale_) return current;
    for (const auto& user : held) {
        if (stale_.count(user.name) == 0) current.push_back(user);
    }
    return current;
}
