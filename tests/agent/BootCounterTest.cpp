// The agent's engine ID and the boot counter it reports (snmpEngineBoots): the count never goes
// backwards under one engine ID, whatever ends a start, and a state in doubt gives a new engine ID.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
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
    std::optional<int> stopAgent(int sig) {
        agent->signal(sig);
        const auto status = agent->waitExit(5s);
        agent.reset();
        return status;
    }
    std::string stateFile() const { return root() + paths::kAgentStateDir + "/engineBoots"; }
    // The temporary files of interrupted saves beside the state file.
    int savesLeftBehind() const {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(root() + paths::kAgentStateDir)) {
            n += e.path().filename().string().rfind("engineBoots.", 0) == 0;
        }
        return n;
    }
    // The counter in the agent's state file; nothing when it has no count.
    std::optional<long> bootsStored() {
        std::istringstream in(readWhole(stateFile()));
        for (std::string word, value; in >> word >> value;) {
            if (word == "engineBoots" && std::stol(value) > 0) return std::stol(value);
        }
        return std::nullopt;
    }
};

// Waits until the agent begins a save of its state: a temporary file appears beside it.
bool saveBegins(int watch, std::chrono::milliseconds timeout) {
    pollfd p{watch, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::poll(&p, 1, 100) <= 0) continue;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name).rfind("engineBoots.", 0) == 0) {
                return true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

// Kills the agent as it saves its state, at random moments of the write: the stored count never
// goes backwards and never goes missing, the engine ID stays, and every served count is above all
// earlier ones. scripts/kill-boots runs the same with many more kills.
TEST_F(BootCounter, NeverGoesBackwardsThroughKillsDuringItsSave) {
    startProbe();
    const Served first = identityServed();
    ASSERT_GT(first.boots, 0);
    long served = first.boots;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 300);
    ASSERT_TRUE(bootsStored().has_value());
    long stored = *bootsStored();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, (root() + paths::kAgentStateDir).c_str(), IN_CREATE), 0);
    int cut = 0;
    for (int kill = 1; kill <= 30; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        startAgent();
        ASSERT_TRUE(saveBegins(watch, 30s));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        agent->signal(SIGKILL);
        agent->waitExit(5s);
        agent.reset();
        cut += std::filesystem::exists(stateFile()) && savesLeftBehind() > 0;
        const auto now = bootsStored();
        ASSERT_TRUE(now.has_value());
        EXPECT_GE(*now, stored);
        stored = *now;
        if (kill % 10 == 0) {
            const Served next = identityServed();
            EXPECT_EQ(next.engineId, first.engineId);
            EXPECT_GT(next.boots, served);
            EXPECT_EQ(next.boots, *bootsStored());
            served = next.boots;
            stored = next.boots;
        }
    }
    ::close(watch);
    std::printf("saves cut short by the kill: %d of 30\n", cut);
    EXPECT_GT(cut, 0) << "no kill landed inside a save";
    // A start removes what a write interrupted by a kill left beside the state file.
    EXPECT_EQ(savesLeftBehind(), 0);
}

// Serving without a stored count could hand the same count out again after the next start.
TEST_F(BootCounter, AStartWhoseStateCannotBeSavedEndsWithExitOne) {
    startProbe();
    dir.write("root/var/lib/rfagentd", "a file where the state directory belongs\n");
    startAgent();
    EXPECT_EQ(agent->waitExit(30s), 1);
    EXPECT_NE(readWhole(dir.file("rfagentd.out")).find("Error saving snmpEngineBoots counter"),
              std::string::npos)
        << readWhole(dir.file("rfagentd.out"));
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
    const auto kill = [this] {
        startAgent();
        ASSERT_TRUE(serving());
        stopAgent(SIGKILL);
    };
    const std::vector<Between> cases{
        {"a stop by SIGTERM",
         [this] {
             startAgent();
             ASSERT_TRUE(serving());
             EXPECT_EQ(stopAgent(SIGTERM), 0);
             EXPECT_NE(readWhole(dir.file("rfagentd.out")).find("\nUser abort\n"),
                       std::string::npos);
         },
         true, 1},
        {"a kill", kill, true, 1},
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
    ASSERT_EQ(last.boots, 1);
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
