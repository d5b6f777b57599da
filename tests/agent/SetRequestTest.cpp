// One SNMP set request is one change: its bindings are checked together, each object of the
// sensor is written once, a failed write stops the request and puts back what it changed, and a
// stalled sensor holds a request for a bounded time only.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AgentFixture.hpp"

namespace {

using namespace agenttest;
using Clock = std::chrono::steady_clock;
using List = std::vector<std::string>;
const std::string kName = kPrivate + ".300.1.0";
const std::string kVswrMax = kPrivate + ".300.6.0";
const std::string kPowerMin = kPrivate + ".300.8.0";
const std::string kPowerMax = kPrivate + ".300.10.0";
const std::string kAlarmDelay = kPrivate + ".300.20.0";
const std::string kRow = kPrivate + ".330.1.2.";

// Resumes a stopped process when it goes out of scope, so a failed assertion never leaves the
// measurement program stopped.
struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
};

// A request's result and how long it took, from the tool's start to its end.
template <typename Request>
std::pair<Result, Clock::duration> timed(Request&& request) {
    const auto start = Clock::now();
    auto result = request();
    return {result, Clock::now() - start};
}

class MultiBindingSet : public Agent {
  protected:
    void SetUp() override {
        Agent::SetUp();
        startProbe();
        // Every notification of these tests (coldStart first) stays on this machine.
        setProperty("SNMPManagerAddress", List{"127.0.0.1"});
        startAgent();
        ASSERT_TRUE(serving());
        listener = sdbus::createProxy(*listening, sensorbus::kServiceName, sensorbus::kObjectPath);
        listener->uponSignal("PropertiesChanged")
            .onInterface("org.freedesktop.DBus.Properties")
            .call([this](const std::string&, const std::map<std::string, sdbus::Variant>& changed,
                         const std::vector<std::string>&) {
                const std::lock_guard<std::mutex> lock(mutex);
                for (const auto& entry : changed) ++changes[entry.first];
            });
        listener->finishRegistration();
        listening->enterEventLoopAsync();
    }
    // How often the sensor announced a change of `name` so far. The sensor announces every write
    // in order, so once a write made now is announced, every write made before has been: the
    // mark is SNMPSetsEnable written with the value these tests keep.
    size_t changesOf(const std::string& name) {
        const auto marks = announced("SNMPSetsEnable");
        setProperty("SNMPSetsEnable", uint8_t{1});
        EXPECT_TRUE(eventually([&] { return announced("SNMPSetsEnable") > marks; }, 10s));
        return announced(name);
    }
    size_t announced(const std::string& name) {
        const std::lock_guard<std::mutex> lock(mutex);
        return changes[name];
    }
    // Sets the manager list on the sensor and waits until the agent's table shows its first row.
    void setManagers(const List& managers) {
        setProperty("SNMPManagerAddress", managers);
        ASSERT_TRUE(
            eventually([&] { return get(kRow + "1").has("STRING: \"" + managers[0] + "\""); }));
    }

    std::mutex mutex;
    std::map<std::string, size_t> changes;  // guarded by mutex
    std::unique_ptr<sdbus::IConnection> listening = sdbus::createSystemBusConnection();
    std::unique_ptr<sdbus::IProxy> listener;
};

TEST_F(MultiBindingSet, LimitsSetTogetherAreCheckedWithTheRequestsFinalValues) {
    setProperty("ForwardMin", 10.0);
    setProperty("ForwardMax", 500.0);
    ASSERT_TRUE(eventually([&] { return get(kPowerMax).has("INTEGER: 5000"); }));
    // Crossed by the request: refused at the later binding, nothing written.
    auto r = set(kPowerMin + " i 4000 " + kPowerMax + " i 3000");
    EXPECT_TRUE(r.has("wrongValue")) << r.output;
    EXPECT_TRUE(r.has("Failed object: " + kPowerMax)) << r.output;
    EXPECT_DOUBLE_EQ(property<double>("ForwardMin"), 10.0);
    EXPECT_DOUBLE_EQ(property<double>("ForwardMax"), 500.0);

    // Both limits past the other's old value.
    r = set(kPowerMin + " i 6000 " + kPowerMax + " i 7000");
    EXPECT_TRUE(r.has(kPowerMax + " = INTEGER: 7000")) << r.output;
    EXPECT_DOUBLE_EQ(property<double>("ForwardMin"), 600.0);
    EXPECT_DOUBLE_EQ(property<double>("ForwardMax"), 700.0);
    r = get(kPowerMin + " " + kPowerMax);
    EXPECT_EQ(numberOf(r, kPowerMin), 6000) << r.output;
    EXPECT_EQ(numberOf(r, kPowerMax), 7000) << r.output;
}

TEST_F(MultiBindingSet, ATrapTargetRowSetKeepsTheManagerEntriesPastTheFifth) {
    const List eight{"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4",
                     "127.0.1.5", "127.0.1.6", "127.0.1.7", "127.0.1.8"};
    setManagers(eight);
    ASSERT_TRUE(set(kRow + "2 s 127.0.2.2").has("STRING: \"127.0.2.2\""));
    auto expected = eight;
    expected[1] = "127.0.2.2";
    EXPECT_EQ(property<List>("SNMPManagerAddress"), expected);
}

TEST_F(MultiBindingSet, EachObjectIsWrittenOncePerRequestWithItsLastValue) {
    std::string args;
    for (int i = 1; i <= 20; ++i) {
        const auto n = std::to_string(i);
        args += " " + kAlarmDelay + " i " + n + " " + kName + " s name-" + n + " " + kRow +
                std::to_string(i % 5 + 1) + " s 127.0.0." + n;
    }
    const auto delays = changesOf("AlarmDelay");
    const auto names = changesOf("SensorName");
    const auto managers = changesOf("SNMPManagerAddress");
    const auto r = set(args);
    EXPECT_TRUE(r.has(kAlarmDelay + " = INTEGER: 20")) << r.output;
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 20u);
    EXPECT_EQ(property<std::string>("SensorName"), "name-20");
    EXPECT_EQ(property<List>("SNMPManagerAddress"),
              (List{"127.0.0.20", "127.0.0.16", "127.0.0.17", "127.0.0.18", "127.0.0.19"}));
    EXPECT_EQ(changesOf("AlarmDelay"), delays + 1);
    EXPECT_EQ(changesOf("SensorName"), names + 1);
    EXPECT_EQ(changesOf("SNMPManagerAddress"), managers + 1);
}

// With the measurement program stopped, the first write gets no answer: the request ends in
// under a second, the writes after it are never sent, and the one sent is put back, so the
// sensor holds its old values once it runs again. Another manager is answered meanwhile.
TEST_F(MultiBindingSet, AStalledSensorHoldsARequestBrieflyAndIsLeftAsItWas) {
    ASSERT_TRUE(set(kAlarmDelay + " i 40").has("INTEGER: 40"));
    const auto delays = changesOf("AlarmDelay");
    const auto maxima = changesOf("ForwardMax");
    // The tool's own time and the agent's for a request the sensor takes no part in.
    const auto [refused, alone] = timed([&] { return set(kAlarmDelay + " i 20000"); });
    ASSERT_TRUE(refused.has("wrongValue")) << refused.output;
    {
        const Resume resume{probe->pid()};
        ASSERT_TRUE(probe->stop());
        auto stalled = std::async(std::launch::async, [&] {
            return timed([&] {
                return set(kName + " s Stalled " + kAlarmDelay + " i 70 " + kPowerMax + " i 600 " +
                           kVswrMax + " i 300 " + kRow + "1 s 127.0.0.9");
            });
        });
        std::this_thread::sleep_for(100ms);
        const auto other = run("snmpget -v2c -c " + std::string(kFactoryCommunity) +
                               " -t 3 -r 0 -On " + target() + " " + kAlarmDelay);
        const auto [r, took] = stalled.get();
        EXPECT_TRUE(r.has("undoFailed") || r.has("commitFailed")) << r.output;
        // Sent once with a 3 s timeout: the time beyond a plain request's is the agent's wait.
        EXPECT_LT(took - alone, 1s) << std::chrono::duration<double>(took).count() << " s against "
                                    << std::chrono::duration<double>(alone).count() << " s";
        EXPECT_TRUE(other.has("INTEGER: 40")) << other.output;
    }
    EXPECT_TRUE(eventually([&] { return property<std::string>("SensorName") == "7120E"; }));
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 40u);
    EXPECT_EQ(changesOf("AlarmDelay"), delays);
    EXPECT_EQ(changesOf("ForwardMax"), maxima);
    EXPECT_TRUE(get(kName + " " + kAlarmDelay).has("STRING: \"7120E\""));
    EXPECT_TRUE(set(kAlarmDelay + " i 60").has("INTEGER: 60"));
}

}  // namespace
