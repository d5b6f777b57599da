#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <map>
#include <mutex>

#include "BoardInput.hpp"
#include "Process.hpp"
#include "SensorBus.hpp"
#include "SensorClient.hpp"
#include "SimulatedDevice.hpp"
#include "TestBus.hpp"
#include "TestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using namespace sensorclient;
const std::string kBin = RFPROBE_BIN_DIR;

// The real rfprobed under a temp sysroot laid out by the simulator, on a private bus with the
// fake systemd manager. The test plays the head: channel counts, and input records into the FIFO.
class Rfprobed : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(layOutDevice(dir, kBin));
        setCounts(1098, 1100, 200);
        fifo = ::open((root() + "/dev/input/event0").c_str(), O_RDWR | O_CLOEXEC);
        systemd = std::make_unique<Process>(
            std::vector<std::string>{kBin + "/fake-systemd", dir.file("restarts")},
            dir.file("systemd.out"));
        client = sdbus::createSystemBusConnection();
        ASSERT_TRUE(eventually([&] { return hasOwner("org.freedesktop.systemd1"); }));
    }
    void TearDown() override {
        proxy.reset();
        if (fifo >= 0) ::close(fifo);
    }
    std::string root() const { return dir.file("root"); }
    void setCounts(int temperature, int forward, int reflected) {
        setChannelCounts(dir, temperature, forward, reflected);
    }
    bool hasOwner(const std::string& name) { return nameHasOwner(*client, name); }
    std::unique_ptr<Process> startProbe() {
        auto probe = std::make_unique<Process>(
            std::vector<std::string>{kBin + "/rfprobed", "--log_level", "info"},
            dir.file("rfprobed.out"),
            std::vector<std::pair<std::string, std::string>>{{"RFPROBE_SYSROOT", root()}});
        return probe;
    }
    void connect() {
        ASSERT_TRUE(eventually([&] { return hasOwner(sensorbus::kServiceName); }));
        proxy = sdbus::createProxy(*client, sensorbus::kServiceName, sensorbus::kObjectPath);
        proxy->uponSignal("DataAvailable").onInterface(kData).call([this](const Record& r) {
            const std::lock_guard<std::mutex> lock(mutex);
            records.push_back(r);
        });
        proxy->uponSignal("NetworkReset").onInterface(kData).call([this] {
            const std::lock_guard<std::mutex> lock(mutex);
            ++networkResets;
        });
        proxy->uponSignal("PropertiesChanged")
            .onInterface("org.freedesktop.DBus.Properties")
            .call([this](const std::string&, const std::map<std::string, sdbus::Variant>& changed,
                         const std::vector<std::string>&) {
                const std::lock_guard<std::mutex> lock(mutex);
                changedCounts.push_back(changed.size());
            });
        proxy->finishRegistration();
        client->enterEventLoopAsync();
        proxy->callMethod("ToggleDataSignal").onInterface(kData).withArguments(true);
    }
    template <typename T>
    void set(const char* name, const T& value) {
        proxy->setProperty(name).onInterface(kManager).toValue(value);
    }
    uint8_t submitPassword(const std::string& password, uint8_t mode, uint32_t id) {
        uint8_t result = 0;
        proxy->callMethod("SubmitPassword")
            .onInterface(kManager)
            .withArguments(password, mode, id)
            .storeResultsTo(result);
        return result;
    }
    // Waits for a record that satisfies `match`.
    bool recordWhere(const std::function<bool(const Record&)>& match) {
        return eventually([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            return std::any_of(records.begin(), records.end(), match);
        });
    }
    void key(uint16_t code, int32_t value) { ASSERT_TRUE(writeKeyEvent(fifo, code, value)); }
    // Samples the LED files until the blue LED's heartbeat is back; returns the red LED's rises.
    int watchBlinks() {
        const auto red = root() + "/sys/class/leds/red/brightness";
        const auto blue = root() + "/sys/class/leds/blue/trigger";
        EXPECT_TRUE(eventually([&] { return readWhole(blue) == "none"; }));
        int rises = 0;
        std::string last = "0";
        eventually(
            [&] {
                const auto now = readWhole(red);
                if (now == "1" && last != "1") ++rises;
                if (!now.empty()) last = now;
                return readWhole(blue) == "heartbeat";
            },
            10s);
        EXPECT_EQ(readWhole(red), "0");
        return rises;
    }
    bool networkRestored() {
        return readWhole(root() + "/etc/systemd/network/eth0.network") ==
               readWhole(root() + "/etc/systemd/network/eth0.network.default");
    }

    TempDir dir;
    TestBus bus{{std::string(RFPROBE_SOURCE_DIR) + "/tools/fake-systemd.conf"}};
    int fifo = -1;
    std::unique_ptr<Process> systemd;
    std::unique_ptr<sdbus::IConnection> client;
    std::unique_ptr<sdbus::IProxy> proxy;
    std::mutex mutex;
    std::vector<Record> records;
    int networkResets = 0;
    std::vector<std::size_t> changedCounts;
};

TEST_F(Rfprobed, PublishesReadingsOfTheHeadRaisesAlarmsAndFollowsPtt) {
    auto probe = startProbe();
    connect();
    EXPECT_TRUE(recordWhere([](const Record& r) {
        return std::abs(r.get<1>() - 11.0) < 1e-9 && std::abs(r.get<2>() - 0.2) < 1e-9 &&
               std::abs(r.get<4>() - 20.0) < 1e-9;
    }));
    set("AlarmEnable", uint8_t{4});
    set("SNMPTrapsEnable", uint8_t{1});
    set("ForwardMax", 5.0);
    EXPECT_TRUE(recordWhere([](const Record& r) { return r.get<6>() && (r.get<10>() & 8); }));
    set("PTTMode", uint8_t{1});
    key(0x106, 1);
    EXPECT_TRUE(recordWhere([](const Record& r) { return r.get<9>() && (r.get<10>() & 16); }));
    probe->signal(SIGTERM);
    EXPECT_EQ(probe->waitExit(5s), 0);
}

TEST_F(Rfprobed, ShortPressRestoresTheNetworkAndKeepsTheSettings) {
    auto probe = startProbe();
    connect();
    set("SensorName", std::string("mast 7"));
    key(0x105, 1);
    key(0x105, 0);
    EXPECT_EQ(watchBlinks(), 1);
    EXPECT_TRUE(eventually([&] { return networkResets == 1; }));
    EXPECT_EQ(readWhole(dir.file("restarts")), "systemd-networkd.service replace\n");
    EXPECT_TRUE(networkRestored());
    EXPECT_EQ(proxy->getProperty("SensorName").onInterface(kManager).get<std::string>(), "mast 7");
}

// The old record, password included, stays in force during the blink; after it the factory
// record, the password reset to the serial and one announcement of all settings come together.
TEST_F(Rfprobed, LongPressRestoresFactorySettingsAndThePasswordAfterTheBlink) {
    auto probe = startProbe();
    connect();
    set("SensorName", std::string("mast 7"));
    ASSERT_EQ(submitPassword("mine", 1, 1), 3);
    const auto blue = root() + "/sys/class/leds/blue/trigger";
    key(0x105, 0);  // a release with no press measured: held since before start, a long press
    ASSERT_TRUE(eventually([&] { return readWhole(blue) == "none"; }));
    // Both are asked as the blink begins. The name is read before the LED that shows the blink
    // still on; the check compares with the password stored when it starts, so it may finish
    // after the blink.
    auto nameInBlink = std::async(std::launch::async, [&] {
        auto name = proxy->getProperty("SensorName").onInterface(kManager).get<std::string>();
        return std::make_pair(name, readWhole(blue));
    });
    auto oldPasswordInBlink =
        std::async(std::launch::async, [&] { return submitPassword("mine", 0, 1); });
    EXPECT_EQ(watchBlinks(), 5);
    EXPECT_EQ(nameInBlink.get(), std::make_pair(std::string("mast 7"), std::string("none")));
    EXPECT_EQ(oldPasswordInBlink.get(), 1);
    EXPECT_TRUE(eventually([&] { return networkResets == 1; }));
    EXPECT_EQ(readWhole(dir.file("restarts")), "systemd-networkd.service replace\n");
    EXPECT_TRUE(networkRestored());
    EXPECT_EQ(proxy->getProperty("SensorName").onInterface(kManager).get<std::string>(), "7120E");
    {
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(std::count(changedCounts.begin(), changedCounts.end(), 22u), 1);
    }
    EXPECT_EQ(submitPassword("SN-77", 0, 1), 1);
    EXPECT_EQ(submitPassword("mine", 0, 1), 0);
}

// Without its bus no client can reach it: it ends with a failure, and the service manager starts
// it again.
TEST_F(Rfprobed, ExitsWithAFailureWhenItLosesTheBus) {
    auto probe = startProbe();
    ASSERT_TRUE(eventually([&] { return hasOwner(sensorbus::kServiceName); }));
    // Answered by the bus thread, so the service is up. No event loop of the test's own runs on
    // this connection: the library's loop would abort the test when the bus goes.
    proxy = sdbus::createProxy(*client, sensorbus::kServiceName, sensorbus::kObjectPath);
    EXPECT_EQ(proxy->getProperty("SensorName").onInterface(kManager).get<std::string>(), "7120E");
    ::kill(bus.pid(), SIGKILL);
    EXPECT_EQ(probe->waitExit(10s), 1);
    EXPECT_NE(readWhole(dir.file("rfprobed.out")).find("BusLoop:connection lost"),
              std::string::npos);
}

TEST_F(Rfprobed, StartFailsCleanlyWhenTheNameIsTakenOrTheInputDeviceIsMissing) {
    client->requestName(sensorbus::kServiceName);
    auto taken = startProbe();
    EXPECT_EQ(taken->waitExit(10s), 1);
    EXPECT_NE(readWhole(dir.file("rfprobed.out")).find("Startup:bus service"), std::string::npos);
    client->releaseName(sensorbus::kServiceName);

    ::unlink((root() + "/dev/input/event0").c_str());
    auto noInput = startProbe();
    EXPECT_EQ(noInput->waitExit(10s), 1);
    EXPECT_NE(readWhole(dir.file("rfprobed.out")).find("Startup:input"), std::string::npos);
}

}  // namespace
