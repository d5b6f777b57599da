// Faults the two daemons must survive: either of them killed, the bus standing still, a channel
// file that disappears, a settings directory that cannot be written.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AgentFixture.hpp"

namespace {

using namespace agenttest;
using Clock = std::chrono::steady_clock;
const std::string kName = kPrivate + ".300.1.0";
const std::string kForward = kPrivate + ".300.14.0";
const std::string kAlarmDelay = kPrivate + ".300.20.0";
const std::string kForwardChannel = "/sys/bus/iio/devices/iio:device0/in_voltage2_raw";

// Resident memory of a process in KiB, from /proc.
long rssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The text inside the quotes of a STRING value; empty when the answer has none.
std::string quoted(const std::string& value) {
    const auto open = value.find('"');
    const auto close = value.rfind('"');
    return open == std::string::npos || close == open ? ""
                                                      : value.substr(open + 1, close - open - 1);
}

// A manager asking for one object back to back, one request at a time, until destroyed.
class Poller {
  public:
    struct Answer {
        Clock::time_point answered;
        std::string value;  // empty when the request timed out
    };
    Poller(std::function<Result()> request, std::string oid)
        : thread_([this, request = std::move(request), oid = std::move(oid)] {
              while (!stop_) {
                  const auto value = quoted(valueOf(request(), oid));
                  const std::lock_guard<std::mutex> lock(mutex_);
                  answers_.push_back({Clock::now(), value});
              }
          }) {}
    ~Poller() {
        stop_ = true;
        thread_.join();
    }
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    std::vector<Answer> answers() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    // When `value` was first answered to a request made after `since`.
    std::optional<Clock::time_point> firstAfter(Clock::time_point since,
                                                const std::string& value) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 1; i < answers_.size(); ++i) {
            if (answers_[i - 1].answered >= since && answers_[i].value == value) {
                return answers_[i].answered;
            }
        }
        return std::nullopt;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;  // guarded by mutex_
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Ten kills of rfprobed while a manager polls the sensor name. Each round gives the sensor a new
// name ("round-N"): odd rounds in the settings file while rfprobed is down, even rounds over the
// bus as soon as the new rfprobed owns its name. The agent must come to show it, and once it has
// answered with a name it must never answer with an older one.
TEST_F(Agent, FollowsTenKillsOfTheMeasurementProgramWithoutServingStaleSettings) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    Poller poller([this] { return get(kName); }, kName);
    const auto settings = root() + "/etc/talvik/settings_file.json";
    for (int round = 1; round <= 10; ++round) {
        const auto name = "round-" + std::to_string(round);
        probe->signal(SIGKILL);
        ASSERT_TRUE(probe->waitExit(5s));
        const bool inFile = round % 2 == 1;
        if (inFile) {
            auto json = nlohmann::json::parse(readWhole(settings));
            json["SensorName"] = name;
            std::ofstream(settings, std::ios::trunc) << json.dump();
        }
        startProbe();
        const auto owned = Clock::now();
        if (!inFile) setProperty("SensorName", name);
        ASSERT_TRUE(eventually([&] { return poller.firstAfter(owned, name).has_value(); }, 10s))
            << name;
    }
    int last = 0;
    for (const auto& answer : poller.answers()) {
        if (answer.value.empty()) continue;  // timed out
        const int round = answer.value == "7120E" ? 0 : std::stoi(answer.value.substr(6));
        EXPECT_GE(round, last) << "stale name after round-" << last;
        last = std::max(last, round);
    }
    EXPECT_EQ(last, 10);
}

// Its boot count after a kill: BootCounterTest.
TEST_F(Agent, AfterAKillTheAgentLosesNoSettingAndServesAgain) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    ASSERT_TRUE(set(kName + " s 'Mast 3'").has("STRING: \"Mast 3\""));
    ASSERT_TRUE(set(kAlarmDelay + " i 40").has("INTEGER: 40"));

    agent->signal(SIGKILL);
    ASSERT_TRUE(agent->waitExit(5s));
    startAgent();
    ASSERT_TRUE(serving());
    const auto kept = get(kName + " " + kAlarmDelay);
    EXPECT_EQ(valueOf(kept, kName), "STRING: \"Mast 3\"") << kept.output;
    EXPECT_EQ(valueOf(kept, kAlarmDelay), "INTEGER: 40") << kept.output;
    EXPECT_TRUE(set(kAlarmDelay + " i 70").has("INTEGER: 70"));
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 70u);
    // The new agent switched the readings on again.
    EXPECT_TRUE(eventually([&] { return get(kForward).has("INTEGER: 110"); }));
}

// Sends SIGCONT to a stopped process when it goes out of scope, so a failed assertion never
// leaves the bus stopped (its destructor would wait for it forever).
struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
};

TEST_F(Agent, BothDaemonsWorkOnAfterTheBusStoodStillAndTheirMemoryStaysBounded) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    ASSERT_TRUE(eventually([&] { return get(kForward).has("INTEGER: 110"); }));
    const long probeBefore = rssKiB(probe->pid());
    const long agentBefore = rssKiB(agent->pid());
    int polls = 0;
    int answered = 0;
    {
        const Resume resume{bus.pid()};
        ASSERT_EQ(::kill(bus.pid(), SIGSTOP), 0);
        // The agent answers from its copy of the sensor while the bus stands still: a manager
        // polls about ten times a second (paced, so the sanitizer builds' quarantine of freed
        // memory stays within the noise below), each request sent once, so an agent held up
        // until the bus resumes cannot pass on a late retry.
        const auto until = Clock::now() + 2s;
        while (Clock::now() < until) {
            ++polls;
            answered += get(kName, kFactoryCommunity, "2c", kOneTry).has("\"7120E\"") ? 1 : 0;
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_EQ(answered, polls);
    dir.write("root" + kForwardChannel, "1500\n");
    EXPECT_TRUE(eventually([&] { return get(kForward).has("INTEGER: 150"); }, 10s));
    EXPECT_EQ(property<std::string>("SensorName"), "7120E");
    EXPECT_TRUE(set(kAlarmDelay + " i 30").has("INTEGER: 30"));
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 30u);
    // Generous: a sanitizer's allocator keeps freed blocks for a while (about 90 KiB a request).
    constexpr long kNoiseKiB = 8192;
    EXPECT_LT(rssKiB(probe->pid()), probeBefore + kNoiseKiB);
    EXPECT_LT(rssKiB(agent->pid()), agentBefore + kNoiseKiB);
    EXPECT_FALSE(probe->waitExit(0s));
    EXPECT_FALSE(agent->waitExit(0s));
}

TEST_F(Agent, AChannelFileThatDisappearsReadsAsZeroWithOneRecordPerFailedReadUntilItReturns) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    std::mutex mutex;
    std::vector<double> forwards;  // guarded by mutex
    auto connection = sdbus::createSystemBusConnection();
    auto listener =
        sdbus::createProxy(*connection, sensorbus::kServiceName, sensorbus::kObjectPath);
    listener->uponSignal("DataAvailable")
        .onInterface(sensorclient::kData)
        .call([&](const sensorclient::Record& r) {
            const std::lock_guard<std::mutex> lock(mutex);
            forwards.push_back(r.get<1>());
        });
    listener->finishRegistration();
    connection->enterEventLoopAsync();
    const auto count = [&](auto match) {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::count_if(forwards.begin(), forwards.end(), match);
    };
    const auto zero = [](double w) { return w == 0.0; };
    const auto full = [](double w) { return std::abs(w - 11.0) < 1e-9; };
    ASSERT_TRUE(eventually([&] { return count(full) > 0; }));

    // The forward detector's file goes away for about two seconds.
    ASSERT_EQ(::unlink((root() + kForwardChannel).c_str()), 0);
    EXPECT_TRUE(eventually([&] { return get(kForward).has("INTEGER: 0"); }, 10s));
    EXPECT_TRUE(eventually([&] { return count(zero) >= 20; }, 10s));
    dir.write("root" + kForwardChannel, "1100\n");
    const auto before = count(full);
    EXPECT_TRUE(eventually([&] { return count(full) >= before + 5; }, 10s));
    EXPECT_TRUE(eventually([&] { return get(kForward).has("INTEGER: 110"); }));

    // One read of the forward channel per cycle, so one record per cycle that read zero.
    const auto log = readWhole(root() + "/data/var/talvik/log/app.log");
    size_t records = 0;
    for (auto at = log.find("Failed to open file"); at != std::string::npos;
         at = log.find("Failed to open file", at + 1)) {
        ++records;
    }
    EXPECT_EQ(static_cast<long>(records), count(zero)) << log.substr(0, 2000);
    EXPECT_FALSE(probe->waitExit(0s));
}

// The settings directory cannot be written: it is made read-only, and rfprobed runs without the
// capabilities that let root write where the mode forbids it.
TEST_F(Agent, WhenTheSettingsCannotBeSavedSetsFailAndChangeNothing) {
    const std::vector<std::string> withoutDacOverride{
        "/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
    startProbe(::getuid() == 0 ? withoutDacOverride : std::vector<std::string>{});
    startAgent();
    ASSERT_TRUE(serving());
    const auto settingsDir = root() + "/etc/talvik";
    const auto settings = settingsDir + "/settings_file.json";
    ASSERT_TRUE(set(kAlarmDelay + " i 20").has("INTEGER: 20"));
    const auto saved = readWhole(settings);
    const auto before = get(kName + " " + kAlarmDelay + " " + kPrivate + ".300.10.0");
    const auto forwardMax = property<double>("ForwardMax");
    ASSERT_EQ(::chmod(settingsDir.c_str(), 0555), 0);

    std::string error = "no error";
    try {
        setProperty("SensorName", std::string("unsaved"));
    } catch (const sdbus::Error& e) {
        error = e.getName();
    }
    EXPECT_EQ(error, "com.talvik.m7120.Sensor.Manager.SettingsNotSaved");
    EXPECT_EQ(property<std::string>("SensorName"), "7120E");
    for (const std::string& args :
         {kName + " s Tx9", kAlarmDelay + " i 50", kPrivate + ".300.10.0 i 400"}) {
        EXPECT_TRUE(set(args).has("commitFailed")) << args;
    }
    EXPECT_EQ(get(kName + " " + kAlarmDelay + " " + kPrivate + ".300.10.0").output, before.output);
    EXPECT_EQ(property<std::string>("SensorName"), "7120E");
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 20u);
    EXPECT_DOUBLE_EQ(property<double>("ForwardMax"), forwardMax);
    EXPECT_EQ(readWhole(settings), saved);
    EXPECT_TRUE(get(kForward).has("INTEGER: 110"));

    // Writable again: the same daemons save the next set.
    ASSERT_EQ(::chmod(settingsDir.c_str(), 0755), 0);
    EXPECT_TRUE(set(kAlarmDelay + " i 50").has("INTEGER: 50"));
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 50u);
    EXPECT_NE(readWhole(settings), saved);
}

}  // namespace
