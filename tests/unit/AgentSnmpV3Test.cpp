// The agent's SNMPv3 rules free of Net-SNMP: its engine identity from the stored state, the
// pacing of engine ID discovery, and which users stay served while their keys are unknown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiscoveryBackoff.hpp"
#include "EngineIdentity.hpp"
#include "UserKeyRefresh.hpp"

namespace {

using engineidentity::Identity;
using engineidentity::Stored;

// The machine identity the stored state must name for it to be taken up.
const std::string kUnit = "0123456789abcdef0123456789abcdef";
// The fixed leading bytes that every engine ID made or accepted here must start with.
const std::string kPrefix = "80007ed905";
// A valid stored engine ID: the prefix followed by 16 more bytes.
const std::string kStoredId = kPrefix + "00112233445566778899aabbccddeeff";

// Counts up, so two identities made in one test differ and each is recognisable.
struct CountingRandom {
    // Every call returns n copies of one byte and then moves to the next byte, so the first fresh
    // ID is the prefix followed by sixteen a0 bytes.
    uint8_t next = 0xa0;
    std::vector<uint8_t> operator()(std::size_t n) { return std::vector<uint8_t>(n, next++); }
};

// A state file that was read, with the given text.
Stored read(const std::string& text) { return {Stored::Status::Read, text}; }

// Whole, well-formed state in the order engineID, engineBoots, unit.
std::string stateOf(const std::string& id, const std::string& boots, const std::string& unit) {
    return "engineID " + id + "\nengineBoots " + boots + "\nunit " + unit + "\n";
}

struct IdentityCase {
    const char* name;
    Stored stored;
    bool keepsId;
    long boots;
};

// The stored state is kept only when all three words appear once each, with a valid engine ID,
// this unit, and a counter from 1 up to but not including 2147483647. Kept state goes on with
// boots one higher (41 gives 42) and no renewal. Anything else draws a fresh ID, starts at boot 1
// and leaves a renewal to store.
TEST(AgentEngineIdentity, GoesOnOnlyFromWholeStateOfThisUnitAndOtherwiseStartsAgainAtOneBoot) {
    const std::vector<IdentityCase> cases{
        {"whole state of this unit", read(stateOf(kStoredId, "41", kUnit)), true, 42},
        {"nothing stored", {Stored::Status::Missing, {}}, false, 1},
        {"unreadable", {Stored::Status::Unreadable, {}}, false, 1},
        {"empty file", read(""), false, 1},
        {"garbage", read("\x01\x02 engineID"), false, 1},
        {"old counter without engine ID", read("engineBoots 41\n"), false, 1},
        {"no counter", read("engineID " + kStoredId + "\nunit " + kUnit + "\n"), false, 1},
        {"counter of another unit", read(stateOf(kStoredId, "41", "feedfeed")), false, 1},
        {"no unit", read("engineID " + kStoredId + "\nengineBoots 41\n"), false, 1},
        {"counter zero", read(stateOf(kStoredId, "0", kUnit)), false, 1},
        {"counter negative", read(stateOf(kStoredId, "-5", kUnit)), false, 1},
        {"counter not a number", read(stateOf(kStoredId, "4x", kUnit)), false, 1},
        {"counter at its maximum", read(stateOf(kStoredId, "2147483647", kUnit)), false, 1},
        {"engine ID of another enterprise", read(stateOf("80001f8880aabbccdd", "41", kUnit)), false,
         1},
        {"engine ID not hex", read(stateOf(kPrefix + "zz", "41", kUnit)), false, 1},
        {"engine ID only the prefix", read(stateOf(kPrefix, "41", kUnit)), false, 1},
        {"engine ID too long", read(stateOf(kPrefix + std::string(56, 'a'), "41", kUnit)), false,
         1},
        {"a word twice", read(stateOf(kStoredId, "41", kUnit) + "engineBoots 99\n"), false, 1},
        {"an unknown word", read(stateOf(kStoredId, "41", kUnit) + "extra 1\n"), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingRandom random;
        const Identity identity = engineidentity::next(c.stored, kUnit, std::ref(random));
        EXPECT_EQ(identity.boots, c.boots);
        EXPECT_EQ(identity.renewal.empty(), c.keepsId);
        const std::string id = engineidentity::hex(identity.engineId);
        if (c.keepsId) {
            EXPECT_EQ(id, kStoredId);
        } else {
            EXPECT_EQ(id, kPrefix + "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0");
        }
    }
}

TEST(AgentEngineIdentity, WhatIsStoredIsTakenUpAgainAtTheNextStart) {
    CountingRandom random;
    // Empty stored state counts as nothing read, so the first start always makes a fresh identity.
    const Identity first = engineidentity::next({}, kUnit, std::ref(random));
    const Identity second =
        engineidentity::next(read(engineidentity::text(first, kUnit)), kUnit, std::ref(random));
    EXPECT_EQ(second.engineId, first.engineId);
    EXPECT_EQ(second.boots, 2);
    // The same state on another machine is not taken up.
    const Identity elsewhere =
        engineidentity::next(read(engineidentity::text(first, kUnit)), "other", std::ref(random));
    EXPECT_NE(elsewhere.engineId, first.engineId);
    EXPECT_EQ(elsewhere.boots, 1);
}

// After each failure the wait is 1 s, doubling up to a 60 s cap. failed() returns true only for
// the first failure of an outage, so the outage is logged once. An answer resets both the log flag
// and the wait.
TEST(AgentDiscoveryBackoff, WaitsOneSecondDoublingToSixtyAndStartsOverAfterAnAnswer) {
    using namespace std::chrono_literals;
    DiscoveryBackoff backoff;
    DiscoveryBackoff::Clock::time_point now{};
    EXPECT_TRUE(backoff.mayAsk(now));
    std::vector<long> delays;
    std::vector<bool> logged;
    for (int failure = 0; failure < 9; ++failure) {
        logged.push_back(backoff.failed(now));
        auto waited = 0s;
        while (!backoff.mayAsk(now + waited)) waited += 1s;
        delays.push_back(waited.count());
        now += waited;
    }
    EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    EXPECT_EQ(logged,
              (std::vector<bool>{true, false, false, false, false, false, false, false, false}));
    backoff.succeeded();
    EXPECT_TRUE(backoff.mayAsk(now));
    EXPECT_TRUE(backoff.failed(now));
    EXPECT_FALSE(backoff.mayAsk(now + 999ms));
    EXPECT_TRUE(backoff.mayAsk(now + 1s));
}

// Both users get the same protocols and key bytes, so only the name and role tell them apart.
V3User user(const std::string& name, const std::string& role = "rw") {
    return {name, role, "SHA-256", "AES-128", {1, 2}, {3, 4}};
}

// The listing form of a user: name, role and protocols, without keys.
UserKeyRefresh::Entry entry(const V3User& u) {
    return {u.name, u.role, u.authProtocol, u.privProtocol};
}

std::vector<std::string> names(const std::vector<V3User>& users) {
    std::vector<std::string> out;
    for (const auto& u : users) out.push_back(u.name);
    return out;
}

struct ListingCase {
    const char* name;
    std::vector<UserKeyRefresh::Entry> listing;
    std::vector<std::string> stillServed;
};

// Held: a, b and c with their keys. The listing that follows a change decides who keeps them.
TEST(AgentUserKeyRefresh, OnlyUsersWhoseListingStayedTheSameKeepTheirKeysWhileTheReadFails) {
    // Each case compares the listing after a change with the users held, then fails the key read.
    // A user is still served only if their listing entry is unchanged. When the whole listing is
    // unchanged, the change must have been a passphrase no one can place, so nobody keeps their
    // keys.
    const std::vector<V3User> held{user("a"), user("b"), user("c")};
    const auto a = entry(held[0]), b = entry(held[1]), c = entry(held[2]);
    auto bReadOnly = b;
    bReadOnly.role = "ro";
    const std::vector<ListingCase> cases{
        {"one user added", {a, b, c, entry(user("d"))}, {"a", "b", "c"}},
        {"one user removed", {a, c}, {"a", "c"}},
        {"one user's role changed", {a, bReadOnly, c}, {"a", "c"}},
        {"same listing: a passphrase changed, whose unknown", {a, b, c}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        UserKeyRefresh refresh;
        refresh.keysRead(held);
        refresh.listingChanged(k.listing);
        // An empty failure argument is the clock's zero time; true means this failure starts an
        // outage and is logged.
        EXPECT_TRUE(refresh.keysFailed({}));
        EXPECT_EQ(names(refresh.stillCurrent(held)), k.stillServed);
    }
}

// A failed read makes a retry due one second later. asked() marks it in flight, so no second retry
// is due until that read fails. A successful read clears the pending retry, and the next failure
// is logged as a new outage.
TEST(AgentUserKeyRefresh, AFailedReadIsAskedAgainEverySecondUntilOneSucceeds) {
    using namespace std::chrono_literals;
    const std::vector<V3User> held{user("a"), user("b")};
    UserKeyRefresh refresh;
    refresh.keysRead(held);
    refresh.listingChanged({entry(held[0])});
    UserKeyRefresh::Clock::time_point now{};
    EXPECT_FALSE(refresh.due(now + 1h));
    EXPECT_TRUE(refresh.keysFailed(now));
    EXPECT_FALSE(refresh.due(now + 999ms));
    EXPECT_TRUE(refresh.due(now + 1s));
    refresh.asked();
    EXPECT_FALSE(refresh.due(now + 1h));  // one read at a time
    // A second failure is not logged again, and the stale user stays out.
    EXPECT_FALSE(refresh.keysFailed(now + 4s));
    EXPECT_TRUE(refresh.due(now + 5s));
    // b was left out of the changed listing, so it stays unserved across repeated failures.
    EXPECT_EQ(names(refresh.stillCurrent(held)), (std::vector<std::string>{"a"}));
    refresh.keysRead({held[0]});
    EXPECT_FALSE(refresh.retryPending());
    EXPECT_EQ(names(refresh.stillCurrent({held[0]})), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(refresh.keysFailed(now + 9s));  // a new outage is logged again
}

}  // namespace
