#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "ADCReader.hpp"
#include "BusLoop.hpp"
#include "ControlledStore.hpp"
#include "FakeClock.hpp"
#include "Process.hpp"
#include "SensorBus.hpp"
#include "SensorClient.hpp"
#include "SingleChannelSensor.hpp"
#include "TestBus.hpp"
#include "TestSupport.hpp"
#include "Unprivileged.hpp"

namespace {

using namespace std::chrono_literals;
using namespace sensorclient;

// Matches the records that carry `watts` of forward power.
std::function<bool(const Record&)> forwardIs(double watts) {
    return [watts](const Record& r) { return std::abs(r.get<1>() - watts) < 1e-9; };
}

// The engine on a private bus with channel files in a temp dir, driven cycle by cycle by the
// test (or by its own run() thread), and a client that collects DataAvailable records.
class EngineService : public ::testing::Test {
  protected:
    void SetUp() override {
        setCounts(1098, 1100, 200);  // 20 degrees
        dir.write("CAL_DATA", R"({"ForwardGain":0.01,"ReflectedGain":0.001})");
    }
    // Whole files put in place: a cycle may read them at any moment.
    void setCounts(int temperature, int forward, int reflected) {
        dir.replace("in_voltage1_raw", std::to_string(temperature) + "\n");
        dir.replace("in_voltage2_raw", std::to_string(forward) + "\n");
        dir.replace("in_voltage0_raw", std::to_string(reflected) + "\n");
    }
    void startEngine() {
        ::testing::internal::CaptureStdout();
        JsonFileReader source(dir.file("CAL_DATA"));
        cal = std::make_unique<CalDataSingleChannel>(source);
        ::testing::internal::GetCapturedStdout();
        serverConnection = sdbus::createSystemBusConnection();
        engine = std::make_unique<SingleChannelSensor>(
            &adc, *cal, *serverConnection, sensorbus::kObjectPath,
            std::make_unique<ControlledStore>(dir.file("settings_file.json"), storeControl),
            [](uint8_t) { return 0; }, clock);
        loop = std::make_unique<BusLoop>(*serverConnection);
        engine->setWakeHook([this] { loop->wake(); });
        serverConnection->requestName(sensorbus::kServiceName);
        busThread = std::thread([this] { loop->run(); });
    }
    void stopEngine() {
        if (runThread.joinable()) {
            engine->stop();
            runThread.join();
        }
        loop->stop();
        busThread.join();
        engine.reset();
        serverConnection.reset();
    }
    void startClient() {
        clientConnection = sdbus::createSystemBusConnection();
        proxy =
            sdbus::createProxy(*clientConnection, sensorbus::kServiceName, sensorbus::kObjectPath);
        proxy->uponSignal("DataAvailable").onInterface(kData).call([this](const Record& r) {
            const std::lock_guard<std::mutex> lock(mutex);
            records.push_back(r);
            cv.notify_all();
        });
        proxy->finishRegistration();
        clientConnection->enterEventLoopAsync();
    }
    void TearDown() override {
        proxy.reset();
        if (clientConnection) clientConnection->leaveEventLoop();
        if (engine) stopEngine();
    }
    void call(const char* method) { proxy->callMethod(method).onInterface(kData); }
    template <typename T>
    void set(const char* name, const T& value) {
        proxy->setProperty(name).onInterface(kManager).toValue(value);
    }
    // Runs one cycle and returns the record it published.
    Record cycleAndReceive() {
        const std::size_t before = count();
        engine->cycle();
        EXPECT_TRUE(waitFor(before + 1, 5s));
        const std::lock_guard<std::mutex> lock(mutex);
        return records.back();
    }
    // The records from the `n`th on, once they have all arrived.
    std::vector<Record> recordsFrom(std::size_t first, std::size_t n) {
        EXPECT_TRUE(waitFor(first + n, 5s));
        const std::lock_guard<std::mutex> lock(mutex);
        return {records.begin() + static_cast<long>(first), records.end()};
    }
    // Waits for a record from the `first`th on that satisfies `match`.
    bool recordFrom(std::size_t first, const std::function<bool(const Record&)>& match) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 10s, [&] {
            return records.size() > first &&
                   std::any_of(records.begin() + static_cast<long>(first), records.end(), match);
        });
    }
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return records.size() >= n; });
    }
    std::size_t count() {
        const std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }

    TempDir dir;
    std::shared_ptr<StoreControl> storeControl = std::make_shared<StoreControl>();
    TestBus bus;
    FakeClock clock;
    ADCReader adc{dir.file("in_voltage1_raw"), dir.file("in_voltage2_raw"),
                  dir.file("in_voltage0_raw")};
    std::unique_ptr<CalDataSingleChannel> cal;
    std::unique_ptr<sdbus::IConnection> serverConnection, clientConnection;
    std::unique_ptr<SingleChannelSensor> engine;
    std::unique_ptr<BusLoop> loop;
    std::unique_ptr<sdbus::IProxy> proxy;
    std::thread busThread, runThread;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Record> records;
};

TEST_F(EngineService, ClientSwitchesTheSignalOnAndReadsConvertedCounts) {
    startEngine();
    startClient();
    engine->cycle();
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    const Record r = cycleAndReceive();
    EXPECT_EQ(count(), 1u) << "nothing before the switch";
    EXPECT_EQ(r.get<0>(), 0);
    EXPECT_NEAR(r.get<1>(), 11.0, 1e-9);
    EXPECT_NEAR(r.get<2>(), 0.2, 1e-9);
    const double rho = std::sqrt(0.2 / 11.0);
    EXPECT_NEAR(r.get<3>(), (1 + rho) / (1 - rho), 1e-9);
    EXPECT_NEAR(r.get<4>(), 20.0, 1e-9);

    // Cycles while off read 15 W, the cycle after switching on again 12 W. Signals arrive in the
    // order sent, so any record of the off period would be here before that one.
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(false);
    setCounts(1098, 1500, 200);
    engine->cycle();
    engine->cycle();
    setCounts(1098, 1200, 200);
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    engine->cycle();
    ASSERT_TRUE(recordFrom(1, forwardIs(12.0)));
    EXPECT_EQ(count(), 2u) << "records while the signal was off";
}

TEST_F(EngineService, AlarmIsRaisedAndAlarmSettingsResetItButOthersDoNot) {
    startEngine();
    startClient();
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    set("AlarmEnable", uint8_t{4});
    set("AlarmMode", uint8_t{0});
    set("SNMPTrapsEnable", uint8_t{1});
    set("ForwardMax", 5.0);
    Record r = cycleAndReceive();
    EXPECT_TRUE(r.get<6>());
    EXPECT_EQ(r.get<10>(), 8);
    set("SensorName", std::string("no reset"));
    r = cycleAndReceive();
    EXPECT_TRUE(r.get<6>());
    EXPECT_EQ(r.get<10>(), 0);
    set("AlarmDelay", 1000u);  // resets; the frozen clock keeps the new rise pending
    r = cycleAndReceive();
    EXPECT_FALSE(r.get<6>());
    clock.nowMs += 1000;
    r = cycleAndReceive();
    EXPECT_TRUE(r.get<6>());
    EXPECT_EQ(r.get<10>(), 8);
    call("resetAlarm");
    set("AlarmDelay", 0u);
    setCounts(1098, 300, 0);
    r = cycleAndReceive();
    EXPECT_FALSE(r.get<6>());
}

TEST_F(EngineService, ZeroOffsetsArePersistedAndLoadedByTheNextStart) {
    startEngine();
    startClient();
    call("zeroSensor");
    const auto saved = nlohmann::json::parse(readWhole(dir.file("settings_file.json")));
    EXPECT_EQ(saved["ForwardOffset"], 1100);
    EXPECT_EQ(saved["ReflectedOffset"], 200);
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    Record r = cycleAndReceive();
    EXPECT_EQ(r.get<1>(), 0.0);
    EXPECT_EQ(r.get<2>(), 0.0);
    EXPECT_EQ(r.get<3>(), 1.0);

    proxy.reset();
    clientConnection->leaveEventLoop();
    stopEngine();
    setCounts(1098, 1200, 200);
    startEngine();
    startClient();
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    r = cycleAndReceive();
    EXPECT_NEAR(r.get<1>(), 1.0, 1e-9);
    EXPECT_EQ(r.get<2>(), 0.0);
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

TEST_F(EngineService, RecordsFlowAgainAfterTheBusStallsAndMemoryStaysBounded) {
    startEngine();
    startClient();
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    runThread = std::thread([this] { engine->run(); });
    ASSERT_TRUE(waitFor(3, 5s));
    const long before = residentKiB();
    ::kill(bus.pid(), SIGSTOP);
    std::this_thread::sleep_for(2s);  // the stall; the cycles go on meanwhile
    ::kill(bus.pid(), SIGCONT);
    // Only cycles after the stall read 12 W.
    setCounts(1098, 1200, 200);
    EXPECT_TRUE(recordFrom(0, forwardIs(12.0))) << "no record after the bus resumed";
    EXPECT_LT(residentKiB() - before, 8 * 1024);
}

struct LimitSet {
    const char* name;
    double value;
};

// The Sets that take the limits to a record where the reading (11 W, VSWR 1.31) is under both
// minima, or over both maxima: first the limits whose alarms go off, then those whose alarms go on.
const std::vector<LimitSet> kUnderTheMinima = {
    {"ForwardMax", 50.0}, {"VSWRMax", 3.0}, {"ForwardMin", 20.0}, {"VSWRMin", 2.0}};
const std::vector<LimitSet> kOverTheMaxima = {
    {"ForwardMin", 5.0}, {"VSWRMin", 1.1}, {"ForwardMax", 5.0}, {"VSWRMax", 1.2}};

bool bothAlarmsOfAPair(const Record& r) {
    return (r.get<5>() && r.get<6>()) || (r.get<7>() && r.get<8>());
}

// Settings Sets, PTT edges, alarm resets and cycles at once; run under ThreadSanitizer in the
// suite. No settings record along the way has the reading (about 11 W, VSWR 1.31) under a minimum
// and over the maximum of the same pair, and the alarms are latched: a cycle shows both alarms of
// a pair only when it took fields from before and after a Set, or a Set without the alarm reset
// that comes with it.
TEST_F(EngineService, ConcurrentSetsPttEventsAndCyclesStayConsistent) {
    startEngine();
    startClient();
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    set("AlarmEnable", uint8_t{4});
    set("AlarmMode", uint8_t{0});
    set("PTTMode", uint8_t{1});
    std::atomic<bool> done{false};
    std::thread cycles([&] {
        while (!done) {
            engine->cycle();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread ptt([&] {
        for (int i = 0; !done; ++i) {
            engine->onEvent(i % 2);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 10; ++i) {
        const bool under = i % 2 == 0;
        const auto latched = [under](const Record& r) {
            return under ? r.get<5>() && r.get<7>() : r.get<6>() && r.get<8>();
        };
        std::size_t first = count();
        for (const auto& limit : under ? kUnderTheMinima : kOverTheMaxima) {
            set(limit.name, limit.value);
        }
        EXPECT_TRUE(recordFrom(first, latched)) << "record " << i << " never reached a cycle";
        // Resets by both paths. The alarms latch again, in a cycle that read counts written after
        // the resets, before the next Sets: a Set that came without its reset would leave one.
        set("AlarmEnable", uint8_t(1 + i % 4));
        call("resetAlarm");
        first = count();
        setCounts(1098, 1101 + i, 200);
        const auto marked = forwardIs((1101 + i) * 0.01);
        EXPECT_TRUE(recordFrom(first, [&](const Record& r) { return latched(r) && marked(r); }))
            << "no alarm after reset " << i;
    }
    done = true;
    cycles.join();
    ptt.join();
    // Every record sent before this one has arrived once it is here.
    setCounts(1098, 1200, 200);
    engine->cycle();
    ASSERT_TRUE(recordFrom(0, forwardIs(12.0)));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(std::count_if(records.begin(), records.end(), bothAlarmsOfAPair), 0)
            << "of " << records.size() << " records";
    }
    const auto saved = nlohmann::json::parse(readWhole(dir.file("settings_file.json")));
    for (const auto& limit : kOverTheMaxima) {
        EXPECT_EQ(saved[std::string("Alarm") + limit.name], limit.value) << limit.name;
    }
}

// A slow disk holds each Set in its save. The cycles around it must see the new value together
// with the alarm reset it causes: one event per rise, and no PTT event left from before.
TEST_F(EngineService, ASettingAndItsAlarmResetReachTheCycleInOneStep) {
    startEngine();
    startClient();
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    set("AlarmEnable", uint8_t{4});
    set("AlarmMode", uint8_t{0});
    set("SNMPTrapsEnable", uint8_t{1});
    set("ForwardMax", 100.0);
    setCounts(1098, 3000, 200);  // 30 W
    EXPECT_EQ(cycleAndReceive().get<10>(), 0);

    auto slowSet = [&](const char* name, auto value) {
        const std::size_t first = count();
        storeControl->hold();
        std::thread setter([&] { set(name, value); });
        EXPECT_TRUE(storeControl->waitForHeldSave());
        engine->cycle();
        storeControl->release();
        setter.join();
        engine->cycle();
        return recordsFrom(first, 2);
    };
    auto received = slowSet("ForwardMax", 10.0);
    EXPECT_TRUE(received[0].get<6>());
    EXPECT_EQ(received[0].get<10>(), 8);
    EXPECT_TRUE(received[1].get<6>());
    EXPECT_EQ(received[1].get<10>(), 0) << "the same rise reported twice";

    set("SNMPTrapsEnable", uint8_t{0});
    set("PTTMode", uint8_t{1});
    engine->onEvent(1);
    received = slowSet("SNMPTrapsEnable", uint8_t{1});
    EXPECT_TRUE(received[0].get<9>());
    EXPECT_EQ(received[0].get<10>() & 16, 0) << "a PTT change from before the reset";
    EXPECT_EQ(received[1].get<10>() & 16, 0);
}

// A Set whose save is slow, and password checks, keep their own callers waiting, not the cycle.
TEST_F(EngineService, TheCycleNeverWaitsForASaveOrAHashInABusHandler) {
    startEngine();
    startClient();
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    storeControl->hold();
    std::thread setter([&] { set("SensorName", std::string("slow disk")); });
    ASSERT_TRUE(storeControl->waitForHeldSave());
    auto cycling = std::async(std::launch::async, [&] { engine->cycle(); });
    EXPECT_EQ(cycling.wait_for(5s), std::future_status::ready) << "the cycle waits for the save";
    storeControl->release();
    setter.join();
    cycling.wait();
    ASSERT_TRUE(waitFor(1, 5s));

    auto slot = pwrline::commonConfig::passwordHashingSlot();
    auto login = std::async(std::launch::async, [&] {
        uint8_t ok = 0;
        proxy->callMethod("SubmitPassword")
            .onInterface(kManager)
            .withArguments(std::string("7120admin"), uint8_t{0}, 1u)
            .storeResultsTo(ok);
        return ok;
    });
    EXPECT_EQ(login.wait_for(200ms), std::future_status::timeout);
    const std::size_t before = count();
    engine->cycle();
    EXPECT_TRUE(waitFor(before + 1, 5s)) << "no record while a password is being checked";
    EXPECT_EQ(proxy->getProperty("SensorName").onInterface(kManager).get<std::string>(),
              "slow disk");
    slot.unlock();
    EXPECT_EQ(login.get(), 1);
}

TEST_F(EngineService, AnInvalidSettingsFileIsReportedAndKeptOnce) {
    dir.write("settings_file.json", R"({"SensorName":)");
    LogCapture log;
    startEngine();
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("is not valid JSON") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(readWhole(dir.file("settings_file.json.bad")), R"({"SensorName":)");
}

// The shipped bus policy as one table: what each kind of local user gets from each call of the
// service, and which of its signals reach them.
class BusPolicy : public EngineService {
  protected:
    struct Caller {
        std::string name;    // replaces {who} in a call, so that each caller changes something new
        std::string prefix;  // runs a command as this caller
    };
    struct Rule {
        std::string action;                   // busctl's arguments, or "receive" and a signal
        std::array<std::string, 4> outcomes;  // of nobody, a member of rfprobe, rfagent, root
        std::string changes = {};             // the property an allowed call changes
    };
    struct Ran {
        int status;
        std::string output;
    };

    void SetUp() override {
        EngineService::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged uid";
        startEngine();
        startClient();
        ASSERT_TRUE(unprivileged::prepareGroup(bus));
        ASSERT_TRUE(unprivileged::prepareAgentUser(bus));
        // A copy every caller can run wherever the build tree lives.
        ::chmod(open.path().c_str(), 0755);
        boost::filesystem::copy_file(std::string(RFPROBE_BIN_DIR) + "/bus-listen",
                                     open.file("bus-listen"));
    }
    static Ran run(const std::string& command) {
        Ran r{-1, {}};
        FILE* out = ::popen((command + " 2>&1").c_str(), "r");
        if (out == nullptr) return r;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) r.output.append(buffer, n);
        r.status = ::pclose(out);
        return r;
    }
    std::string busctl() const { return "busctl --address=" + bus.address() + " "; }

    // Starts a listener as every caller, has the service send each of its signals and keeps what
    // reached whom. DataAvailable goes last: the bus keeps a sender's order, so a listener that
    // has it would have had every earlier signal the policy lets through.
    void listenToEverySignal() {
        for (const auto& caller : callers) {
            const auto out = open.file(caller.name + ".out");
            listeners.push_back(std::make_unique<Process>(
                std::vector<std::string>{"/bin/sh", "-c", caller.prefix + open.file("bus-listen")},
                out));
            ASSERT_TRUE(eventually([&] { return readWhole(out) == "ready\n"; })) << readWhole(out);
        }
        set("MaxHoldThresholdEnable", uint8_t{1});  // PropertiesChanged
        engine->publishNetworkReset();
        engine->cycle();  // 11 W: a max-hold episode begins
        setCounts(1098, 0, 0);
        engine->cycle();  // and ends: LastThresholdMeasurement
        proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
        cycleAndReceive();
        // A listener that never has it shows so in the table.
        for (const auto& caller : callers) {
            const auto out = open.file(caller.name + ".out");
            eventually(
                [&] { return readWhole(out).find("\nDataAvailable\n") != std::string::npos; });
            heard[caller.name] = readWhole(out);
        }
    }
    // What `caller` gets: kAllowed for a reply or a signal that reached it, else the error's name
    // or kUnheard.
    std::string outcome(const Rule& rule, const Caller& caller) {
        const std::string receive = "receive ";
        if (rule.action.rfind(receive, 0) != 0) return callAs(caller, rule.action);
        const auto signal = "\n" + rule.action.substr(receive.size()) + "\n";
        return heard[caller.name].find(signal) != std::string::npos ? kAllowed : kUnheard;
    }
    // busctl names an error only in its debug log ("Got message type=error ... error-name=NAME").
    std::string callAs(const Caller& caller, std::string args) {
        const std::string who = "{who}";
        const auto at = args.find(who);
        if (at != std::string::npos) args.replace(at, who.size(), caller.name);
        const auto r = run("SYSTEMD_LOG_LEVEL=debug " + caller.prefix + busctl() + args);
        if (r.status == 0) return kAllowed;
        const std::string key = " error-name=";
        const auto name = r.output.find(key, r.output.find("Got message type=error"));
        if (name == std::string::npos) return r.output;
        const auto from = name + key.size();
        return r.output.substr(from, r.output.find(' ', from) - from);
    }
    // The rule's outcome for every caller, and its property changed by exactly the allowed calls.
    void check(const Rule& rule) {
        for (std::size_t i = 0; i < callers.size(); ++i) {
            SCOPED_TRACE(callers[i].name + ": " + rule.action);
            const auto before = rule.changes.empty() ? "" : property(rule.changes);
            EXPECT_EQ(outcome(rule, callers[i]), rule.outcomes[i]);
            if (rule.changes.empty()) continue;
            const auto after = property(rule.changes);
            EXPECT_EQ(after != before, rule.outcomes[i] == kAllowed) << after;
        }
    }
    std::string property(const std::string& name) {
        return run(busctl() + "get-property " + target + kManager + " " + name).output;
    }

    static inline const std::string kAllowed = "allowed";
    static inline const std::string kDenied = "org.freedesktop.DBus.Error.AccessDenied";
    static inline const std::string kUnheard = "not delivered";
    const std::string target =
        std::string(sensorbus::kServiceName) + " " + sensorbus::kObjectPath + " ";
    const std::vector<Caller> callers{{"nobody", unprivileged::asNobody(false)},
                                      {"member", unprivileged::asNobody(true)},
                                      {"rfagent", unprivileged::asAgentUser()},
                                      {"root", ""}};
    TempDir open;
    std::vector<std::unique_ptr<Process>> listeners;
    std::map<std::string, std::string> heard;
};

// Any local user may introspect the service and receives the readings. The settings hold the
// SNMP communities: reading them, hearing of their changes, changing them, trying passwords,
// managing accounts and the Data methods need root or the rfprobe group. The SNMPv3 keys go to
// root and the agent's user only, which gets just what the agent uses: the settings, the keys and
// the Data methods.
TEST_F(BusPolicy, EachUserMayCallAndReceiveJustWhatThePolicyGrants) {
    ASSERT_NO_FATAL_FAILURE(listenToEverySignal());
    const auto call = [&](const std::string& what) { return "call " + target + what; };
    const auto get = [&](const std::string& name) {
        return "get-property " + target + kManager + " " + name;
    };
    const std::string manager = std::string(kManager) + " ";
    const std::string data = std::string(kData) + " ";
    const auto& A = kAllowed;
    const auto& D = kDenied;
    const Rule rules[] = {
        // nobody, member of rfprobe, rfagent, root
        {call("org.freedesktop.DBus.Introspectable Introspect"), {A, A, A, A}},
        {call("org.freedesktop.DBus.Peer Ping"), {A, A, A, A}},
        {get("SNMPCommunityReadWrite"), {D, A, A, A}},
        {get("SNMPv3Users"), {D, A, A, A}},
        {call("org.freedesktop.DBus.Properties GetAll s " + manager), {D, A, A, A}},
        {"set-property " + target + manager + "SensorName s by-{who}", {D, A, A, A}, "SensorName"},
        {call(manager + "UpdateUser 'a(su)a(usu)au' 1 {who} 1 0 0"), {D, A, D, A}, "Accounts"},
        {call(manager + "SubmitPassword syu 7120admin 0 1"), {D, A, D, A}},
        {call(manager + "SetSNMPv3User ssssss {who} rw SHA-256 twelve-bytes AES-128 twelve-bytes"),
         {D, A, D, A},
         "SNMPv3Users"},
        {call(manager + "SNMPv3UserKeys"), {D, D, A, A}},
        {call(manager + "DeleteSNMPv3User s {who}"), {D, A, D, A}, "SNMPv3Users"},
        {call(data + "ToggleDataSignal b true"), {D, A, A, A}},
        {call(data + "resetAlarm"), {D, A, A, A}},
        {call(data + "zeroSensor"), {D, A, A, A}},
        {"receive DataAvailable", {A, A, A, A}},
        {"receive LastThresholdMeasurement", {A, A, A, A}},
        {"receive NetworkReset", {A, A, A, A}},
        {"receive PropertiesChanged", {kUnheard, A, A, A}},
    };
    for (const auto& rule : rules) check(rule);
}

}  // namespace
