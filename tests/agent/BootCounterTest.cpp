// The boot counter the agent reports (snmpEngineBoots) never goes backwards: not when the agent is
// killed at any moment of its start, not when a start fails because its port is taken.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "AgentFixture.hpp"

namespace {

using namespace agenttest;

const std::string kEngineBoots = ".1.3.6.1.6.3.10.2.1.2.0";

// What a manager learns of the agent's identity.
struct Served {
    std::string engineId;
    long boots = -1;
};

class BootCounter : public Agent {
  protected:
    // The engine ID and counter as a manager reads them from a started agent, which then stops.
    Served identityServed() {
        startAgent();
        if (!serving()) return {};
        const auto r = get(kEngineId + " " + kEngineBoots);
        stopAgent(SIGTERM);
        return {engineIdOf(r), numberOf(r, kEngineBoots)};
    }
    long bootsServed() { return identityServed().boots; }
    void stopAgent(int sig) {
        agent->signal(sig);
        agent->waitExit(5s);
        agent.reset();
    }
    std::string stateFile() const { return root() + paths::kAgentStateDir + "/engineBoots"; }
    // The counter in the agent's state file; nothing when it has no count.
    std::optional<long> bootsStored() {
        std::istringstream in(readWhole(stateFile()));
        for (std::string word, value; in >> word >> value;) {
            if (word == "engineBoots" && std::stol(value) > 0) return std::stol(value);
        }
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
    // A start removes what a write interrupted by a kill left beside the counter's file.
    for (const auto& entry : std::filesystem::directory_iterator(root() + paths::kAgentStateDir)) {
        EXPECT_EQ(entry.path().filename().string().rfind("engineBoots.", 0), std::string::npos)
            << entry.path();
    }
}

// RFC 3411 octets format under the agent's enterprise (32473), then 16 random octets.
const std::string kEngineIdPrefix = "80007ed905";
constexpr size_t kEngineIdDigits = 42;

struct Between {
    const char* name;
    std::function<void()> happen;
    bool keepsEngineId;
    long bootsBetween = 0;  // starts that served in `happen`
};

// What may happen between two starts, and what a manager sees afterwards: the same engine ID
// with the next count, or (whenever the stored state leaves any doubt) a new random engine ID
// counting from 1, so nothing captured under an old identity can be replayed.
TEST_F(BootCounter, EngineIdGoesOnWithTheNextCountOnlyFromWholeStateOfThisUnit) {
    const auto restart = [this](int sig) {
        startAgent();
        ASSERT_TRUE(serving());
        stopAgent(sig);
    };
    const std::vector<Between> cases{
        {"a stop by SIGTERM", [&] { restart(SIGTERM); }, true, 1},
        {"a kill", [&] { restart(SIGKILL); }, true, 1},
        {"starts that find the port taken",
         [this] {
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
         },
         true},
        {"the state directory wiped",
         [this] { std::filesystem::remove_all(root() + paths::kAgentStateDir); }, false},
        {"a garbled state file",
         [this] { dir.write("root/var/lib/rfagentd/engineBoots", "\x01\xff\n"); }, false},
        {"a counter without engine ID, as older agents kept it",
         [this] { dir.write("root/var/lib/rfagentd/engineBoots", "engineBoots 4000\n"); }, false},
        {"the state moved to another unit",
         [this] { dir.write("root/etc/machine-id", "5c1bd1bbae2a4ad7b1c6a5c0c0ffee01\n"); }, false},
    };
    startProbe();
    Served last = identityServed();
    ASSERT_EQ(last.engineId.rfind(kEngineIdPrefix, 0), 0u) << last.engineId;
    ASSERT_EQ(last.engineId.size(), kEngineIdDigits);
    std::set<std::string> earlier{last.engineId};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.happen();
        const Served now = identityServed();
        EXPECT_EQ(now.engineId.rfind(kEngineIdPrefix, 0), 0u) << now.engineId;
        EXPECT_EQ(now.engineId.size(), kEngineIdDigits);
        if (c.keepsEngineId) {
            EXPECT_EQ(now.engineId, last.engineId);
            EXPECT_EQ(now.boots, last.boots + c.bootsBetween + 1);
        } else {
            EXPECT_EQ(earlier.count(now.engineId), 0u) << now.engineId;
            EXPECT_EQ(now.boots, 1);
        }
        EXPECT_EQ(bootsStored(), now.boots);
        earlier.insert(now.engineId);
        last = now;
    }
}

}  // namespace
