#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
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

// The engine on a private bus with channel files in a temp dir, driven cycle by cycle by the
// test (or by its own run() thread), and a client that collects DataAvailable records.
class EngineService : public ::testing::Test {
  protected:
    void SetUp() override {
        setCounts(1098, 1100, 200);  // 20 degrees
        dir.write("CAL_DATA", R"({"ForwardGain":0.01,"ReflectedGain":0.001})");
    }
    void setCounts(int temperature, int forward, int reflected) {
        dir.write("in_voltage1_raw", std::to_string(temperature) + "\n");
        dir.write("in_voltage2_raw", std::to_string(forward) + "\n");
        dir.write("in_voltage0_raw", std::to_string(reflected) + "\n");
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
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(false);
    engine->cycle();
    EXPECT_FALSE(waitFor(2, 300ms));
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
    std::this_thread::sleep_for(2s);
    ::kill(bus.pid(), SIGCONT);
    const std::size_t resumedAt = count();
    EXPECT_TRUE(waitFor(resumedAt + 1, 1s)) << "no record within a second of the bus resuming";
    EXPECT_LT(residentKiB() - before, 8 * 1024);
}

// Settings writes, PTT events and the cycle at once; run under ThreadSanitizer in the suite.
TEST_F(EngineService, ConcurrentSetsPttEventsAndCyclesStayConsistent) {
    startEngine();
    startClient();
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    set("PTTMode", uint8_t{1});
    runThread = std::thread([this] { engine->run(); });
    std::thread ptt([this] {
        for (int i = 0; i < 300; ++i) {
            engine->onEvent(i % 2);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 60; ++i) {
        set("ForwardMax", 1.0 + i);
        set("AlarmEnable", uint8_t(i % 5));
        call("resetAlarm");
    }
    ptt.join();
    EXPECT_GT(count(), 0u);
    EXPECT_EQ(nlohmann::json::parse(readWhole(dir.file("settings_file.json")))["AlarmForwardMax"],
              60.0);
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

// Readings are open to every local user; settings changes reach only root and the rfprobe group.
TEST_F(EngineService, EveryUserReceivesReadingsButOnlyThePrivilegedReceiveSettingChanges) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged uid";
    startEngine();
    startClient();
    ASSERT_TRUE(unprivileged::prepareGroup(bus));
    // A copy nobody can run wherever the build tree lives.
    TempDir open;
    ::chmod(open.path().c_str(), 0755);
    boost::filesystem::copy_file(std::string(RFPROBE_BIN_DIR) + "/bus-listen",
                                 open.file("bus-listen"));
    std::vector<std::unique_ptr<Process>> listeners;
    for (const bool inGroup : {false, true}) {
        const auto out = open.file(inGroup ? "member.out" : "nobody.out");
        listeners.push_back(std::make_unique<Process>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     unprivileged::asNobody(inGroup) + open.file("bus-listen")},
            out));
        ASSERT_TRUE(eventually([&] { return readWhole(out) == "ready\n"; })) << readWhole(out);
    }
    set("SNMPCommunityReadWrite", std::string("s3cret"));
    engine->publishNetworkReset();
    proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    cycleAndReceive();
    for (const char* out : {"nobody.out", "member.out"}) {
        EXPECT_TRUE(eventually(
            [&] { return readWhole(open.file(out)).find("DataAvailable") != std::string::npos; }));
    }
    EXPECT_EQ(readWhole(open.file("nobody.out")), "ready\nNetworkReset\nDataAvailable\n");
    EXPECT_EQ(readWhole(open.file("member.out")),
              "ready\nPropertiesChanged\nNetworkReset\nDataAvailable\n");
}

}  // namespace
