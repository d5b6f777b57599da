// The boot counter the agent reports (snmpEngineBoots) never goes backwards: not when the agent is
// killed at any moment of its start, not when a start fails because its port is taken.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <thread>

#include "AgentFixture.hpp"

namespace {

using namespace agenttest;

const std::string kEngineBoots = ".1.3.6.1.6.3.10.2.1.2.0";

class BootCounter : public Agent {
  protected:
    // The counter as a manager reads it from a started agent, which then stops.
    long bootsServed() {
        startAgent();
        if (!serving()) return -1;
        const long boots = numberOf(get(kEngineBoots), kEngineBoots);
        agent->signal(SIGTERM);
        agent->waitExit(5s);
        agent.reset();
        return boots;
    }
    // The counter's file in the agent's state directory; nothing when it has no count.
    std::optional<long> bootsStored() {
        std::istringstream in(readWhole(root() + paths::kAgentStateDir + "/engineBoots"));
        std::string word;
        long value = -1;
        if (in >> word >> value && word == "engineBoots" && value > 0) return value;
        return std::nullopt;
    }
};

// Kills at random moments 0-50 ms after the start: the stored count never goes backwards and,
// once stored, never goes missing; every served count is above all earlier ones. scripts/kill-boots
// runs the same with many more kills.
TEST_F(BootCounter, NeverGoesBackwardsThroughKillsDuringTheStart) {
    startProbe();
    long served = bootsServed();
    ASSERT_GT(served, 0);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMs(0, 50);
    ASSERT_TRUE(bootsStored().has_value());
    long stored = *bootsStored();
    for (int kill = 1; kill <= 30; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        startAgent();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        agent->signal(SIGKILL);
        agent->waitExit(5s);
        agent.reset();
        const auto now = bootsStored();
        ASSERT_TRUE(now.has_value());
        EXPECT_GE(*now, stored);
        stored = *now;
        if (kill % 10 == 0) {
            const long next = bootsServed();
            EXPECT_GT(next, served);
            EXPECT_EQ(next, *bootsStored());
            served = next;
            stored = next;
        }
    }
}

// The port is opened before the counter advances: failed starts count no boot.
TEST_F(BootCounter, AStartThatFindsItsPortTakenCountsNoBoot) {
    startProbe();
    ASSERT_EQ(bootsServed(), 1);
    const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        startAgent();
        EXPECT_EQ(agent->waitExit(10s), 1);
        agent.reset();
    }
    ::close(blocker);
    EXPECT_EQ(bootsServed(), 2);
}

}  // namespace
