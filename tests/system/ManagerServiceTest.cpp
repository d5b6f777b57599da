/*
 * Exercises a D-Bus settings manager end to end. Each test starts the manager on a server
 * connection that is driven by its own BusLoop thread. It then reads, sets and calls the manager
 * through a proxy on a second connection, while a signal handler collects every PropertiesChanged
 * under a mutex. The manager saves through a ControlledStore, and the fixture keeps the same
 * StoreControl so a test can make saves fail or hold one mid-save. Tests compare reply values,
 * D-Bus error names and texts, the saved JSON file, captured log lines and the order of announced
 * signals. start() must run before any proxy helper is used.
 */
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "BusLoop.hpp"
#include "ControlledStore.hpp"
#include "DbusServerSingleChannel.hpp"
#include "SensorBus.hpp"
#include "SensorClient.hpp"
#include "SnmpV3Users.hpp"
#include "TestBus.hpp"
#include "TestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using namespace sensorclient;
using Changed = std::map<std::string, sdbus::Variant>;
using Accounts = std::vector<sdbus::Struct<uint32_t, std::string, uint32_t>>;
using NewUsers = std::vector<sdbus::Struct<std::string, uint32_t>>;

// The Manager service on its own bus thread, on a private bus, and a client on a second
// connection that records every PropertiesChanged.
class ManagerService : public ::testing::Test {
  protected:
    // Calibration JSON is parsed while stdout and stderr are captured, and the captured text is
    // then read and dropped, so anything the reader prints stays out of the test output. The
    // server is not started here, so a test can still change settingsFilePath or write a settings
    // file before calling start().
    void SetUp() override {
        dir.write("CAL_DATA", R"({"Serial":"SN-4711","Model":"7120X"})");
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        JsonFileReader source(dir.file("CAL_DATA"));
        cal = std::make_unique<CalDataSingleChannel>(source);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
    }
    void start() {
        // The manager and the loop borrow serverConnection by reference. Because members are
        // destroyed in reverse order of declaration, both connections outlive the manager, the
        // loop and the proxy.
        serverConnection = sdbus::createSystemBusConnection();
        // The store captures settingsPath() at this moment, so a test that redirects
        // settingsFilePath must do it before start(). It shares storeControl with the fixture so
        // later fail, hold and release calls reach the manager's saves.
        manager = std::make_unique<DBusServer::DbusSettingsManagerSingleChannel>(
            *serverConnection, sensorbus::kObjectPath, *cal,
            std::make_unique<ControlledStore>(settingsPath(), storeControl));
        loop = std::make_unique<BusLoop>(*serverConnection);
        // The hook lets the manager wake the loop from a thread other than the loop thread; tests
        // call restore_factory_settings and set_zero_offsets directly from the test thread.
        manager->setWakeHook([this] { loop->wake(); });
        // The service name is claimed before the loop thread starts and before the client proxy is
        // created against that name.
        serverConnection->requestName(sensorbus::kServiceName);
        // The loop thread runs until TearDown calls stop(); all D-Bus calls to the manager are
        // served there.
        server = std::thread([this] { loop->run(); });

        clientConnection = sdbus::createSystemBusConnection();
        proxy =
            sdbus::createProxy(*clientConnection, sensorbus::kServiceName, sensorbus::kObjectPath);
        // The handler runs on the client connection's event-loop thread, not the test thread, so
        // it appends under the mutex and wakes waitForSignals. The third argument, the invalidated
        // names, is ignored.
        proxy->uponSignal("PropertiesChanged")
            .onInterface("org.freedesktop.DBus.Properties")
            .call([this](const std::string& iface, const Changed& changed,
                         const std::vector<std::string>&) {
                const std::lock_guard<std::mutex> lock(mutex);
                signals.push_back({iface, changed});
                cv.notify_all();
            });
        // Registration is finished after the subscription is set up. The async event loop started
        // next is what delivers signals; without it nothing would be recorded.
        proxy->finishRegistration();
        clientConnection->enterEventLoopAsync();
    }
    // The loop thread is joined only if start() created it, and it is joined before
    // manager.reset(), so no call is still inside the manager when the manager is destroyed.
    void TearDown() override {
        if (server.joinable()) {
            loop->stop();
            server.join();
        }
        proxy.reset();
        if (clientConnection) clientConnection->leaveEventLoop();
        manager.reset();
    }

    std::string settingsPath() const { return settingsFilePath; }
    // The whole file is parsed on every call, so this throws if the file is missing or is not
    // JSON; tests use it only after a save they expect to have happened.
    nlohmann::json settingsFile() const { return nlohmann::json::parse(readWhole(settingsPath())); }

    template <typename T>
    T get(const std::string& name) {
        // A refused Get or Set comes back as an sdbus::Error thrown from here, which dbusErrorOf
        // turns into comparable text.
        return proxy->getProperty(name).onInterface(kManager).get<T>();
    }
    template <typename T>
    void set(const std::string& name, const T& value) {
        proxy->setProperty(name).onInterface(kManager).toValue(value);
    }
    std::vector<uint32_t> updateUser(const NewUsers& added, const Accounts& modded,
                                     const std::vector<uint32_t>& removed) {
        std::vector<uint32_t> ids;
        // All three lists go in one call. The reply holds the ids given to the added users in the
        // order they were sent, for example {2, 3, 4} for three new users on a fresh start.
        proxy->callMethod("UpdateUser")
            .onInterface(kManager)
            .withArguments(added, modded, removed)
            .storeResultsTo(ids);
        return ids;
    }
    // The tests read the reply byte this way: with mode 0, 1 means the password matches and 0
    // means it does not; with mode 1, 3 means the change was saved and 2 means the save failed.
    uint8_t submitPassword(const std::string& password, uint8_t mode, uint32_t id) {
        uint8_t result = 0;
        proxy->callMethod("SubmitPassword")
            .onInterface(kManager)
            .withArguments(password, mode, id)
            .storeResultsTo(result);
        return result;
    }
    // Waits until `count` PropertiesChanged signals have arrived, and returns them.
    std::vector<std::pair<std::string, Changed>> waitForSignals(std::size_t count) {
        // wait_for gives up after 5 seconds even when fewer signals came, so callers ASSERT on the
        // size. The copy is made under the lock and holds every signal since start(), so indices
        // count from the first signal of the test.
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, 5s, [&] { return signals.size() >= count; });
        return signals;
    }

    TempDir dir;
    // Initialised from dir, which is declared just above it; this relies on member declaration
    // order, since dir must be constructed first.
    std::string settingsFilePath = dir.file("settings_file.json");
    // Shared with the ControlledStore built in start(); calling fail, hold or release on it
    // changes how the manager's next saves behave.
    std::shared_ptr<StoreControl> storeControl = std::make_shared<StoreControl>();
    TestBus bus;
    std::unique_ptr<CalDataSingleChannel> cal;
    std::unique_ptr<sdbus::IConnection> serverConnection, clientConnection;
    std::unique_ptr<DBusServer::DbusSettingsManagerSingleChannel> manager;
    std::unique_ptr<BusLoop> loop;
    std::unique_ptr<sdbus::IProxy> proxy;
    std::thread server;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Changed>> signals;
};

// Returns "name: message" for an sdbus::Error, or "no error" when the call returns; any other
// exception propagates. Comparing with "no error" asserts that a refusal happened without
// depending on its text.
template <typename F>
std::string dbusErrorOf(F&& call) {
    try {
        call();
    } catch (const sdbus::Error& e) {
        return e.getName() + ": " + e.getMessage();
    }
    return "no error";
}

TEST_F(ManagerService, FreshStartServesAll26PropertiesWithDefaults) {
    start();
    std::map<std::string, sdbus::Variant> all;
    proxy->callMethod("GetAll")
        .onInterface("org.freedesktop.DBus.Properties")
        .withArguments(std::string(kManager))
        .storeResultsTo(all);
    // CAL_DATA supplied only Serial and Model; the other values checked here come from the
    // service's defaults.
    EXPECT_EQ(all.size(), 26u);
    EXPECT_EQ(get<std::string>("Model"), "7120X");
    EXPECT_EQ(get<std::string>("Serial"), "SN-4711");
    EXPECT_EQ(get<std::string>("CalDate"), "2020-03-16T12:00:00");
    EXPECT_EQ(get<std::string>("SensorApplicationVersion"), "3.2.0");
    EXPECT_EQ(get<std::string>("SensorName"), "7120E");
    EXPECT_EQ(get<Accounts>("Accounts"), (Accounts{{1u, "admin", 255u}}));
    EXPECT_EQ(get<uint8_t>("AlarmMode"), 1);
    EXPECT_EQ(get<uint8_t>("SNMPSetsEnable"), 1);
    EXPECT_EQ(get<double>("MinSignalThreshold"), 0.05);
    // No settings file exists after a fresh start, so serving defaults must not trigger a save.
    EXPECT_FALSE(boost::filesystem::exists(settingsPath()));
}

TEST_F(ManagerService, EverySetIsCoercedStoredSavedAndAnnounced) {
    start();
    struct Case {
        const char* name;
        uint8_t written, read;
    };
    // Each case holds the byte written and the byte expected back. AlarmEnable 7 reads 0 and
    // PTTMode 9 reads 2, while AlarmMode, SNMPSetsEnable and MaxHoldThresholdEnable turn any
    // nonzero byte into 1, for example 5 and 200 both read 1.
    const Case bytes[] = {
        {"AlarmEnable", 7, 0},    {"AlarmEnable", 3, 3},     {"PTTMode", 9, 2},
        {"PTTMode", 1, 1},        {"AlarmMode", 5, 1},       {"AlarmMode", 0, 0},
        {"SNMPSetsEnable", 5, 1}, {"SNMPTrapsEnable", 0, 0}, {"MaxHoldThresholdEnable", 200, 1}};
    for (const auto& c : bytes) {
        set(c.name, c.written);
        EXPECT_EQ(get<uint8_t>(c.name), c.read) << c.name << " " << int(c.written);
    }
    set("ForwardMin", -12.5);
    set("SNMPManagerAddress", std::vector<std::string>{"127.1.1.1", "not an address"});
    set("AlarmDelay", 0u);
    EXPECT_EQ(get<double>("ForwardMin"), -12.5);

    // Nine byte sets plus three other sets make twelve signals. Each byte set must yield exactly
    // one signal that carries the coerced value, not the written one, and the signals arrive in
    // the order of the sets.
    const auto received = waitForSignals(std::size(bytes) + 3);
    ASSERT_EQ(received.size(), std::size(bytes) + 3);
    for (std::size_t i = 0; i < std::size(bytes); ++i) {
        EXPECT_EQ(received[i].first, kManager);
        ASSERT_EQ(received[i].second.size(), 1u);
        EXPECT_EQ(received[i].second.begin()->first, bytes[i].name);
        EXPECT_EQ(received[i].second.begin()->second.get<uint8_t>(), bytes[i].read);
    }
    EXPECT_EQ(received.back().second.begin()->first, "AlarmDelay");
    const auto saved = settingsFile();
    // The file uses its own keys and text forms: ForwardMin is saved as AlarmForwardMin, the last
    // PTTMode (1) as "open", the last AlarmEnable (3) as "hca2", and SNMPManagerAddress as
    // SNMPMgrAddr, with the unparsable entry kept as sent.
    EXPECT_EQ(saved["AlarmForwardMin"], -12.5);
    EXPECT_EQ(saved["PTT"], "open");
    EXPECT_EQ(saved["AlarmEnable"], "hca2");
    EXPECT_EQ(saved["SNMPMgrAddr"], nlohmann::json({"127.1.1.1", "not an address"}));
    EXPECT_EQ(saved.size(), 24u);
}

TEST_F(ManagerService, CommunityChangesAreLoggedWithoutTheirText) {
    start();
    // LogCapture collects log lines while it is alive. The expected line replaces the text with
    // its length: "s3cret-community" is 16 bytes.
    LogCapture log;
    for (const char* name :
         {"SNMPCommunityReadOnly", "SNMPCommunityReadWrite", "SNMPCommunityTrap"}) {
        set(name, std::string("s3cret-community"));
    }
    std::string logged;
    for (const auto& line : log.lines()) logged += line + "\n";
    EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Settings:SNMPCommunityTrap:<hidden, 16 bytes>"), std::string::npos)
        << logged;
}

TEST_F(ManagerService, ReadOnlyPropertiesRefuseSetWithoutSavingOrAnnouncing) {
    start();
    // Model is read-only, so the refusal must leave no settings file. The later SensorName set
    // being the first signal shows that the refused Set announced nothing.
    EXPECT_NE(dbusErrorOf([&] { set("Model", std::string("X")); }), "no error");
    EXPECT_EQ(get<std::string>("Model"), "7120X");
    EXPECT_FALSE(boost::filesystem::exists(settingsPath()));
    set("SensorName", std::string("after"));
    const auto received = waitForSignals(1);
    EXPECT_EQ(received.front().second.begin()->first, "SensorName");
}

TEST_F(ManagerService, FailedSavesEndTheCallWithADbusErrorAndTheServiceGoesOn) {
    // A path inside a directory that does not exist makes every save fail; it has to be set before
    // start() because the store captures it there.
    settingsFilePath = dir.file("missing-dir/settings_file.json");
    start();
    const auto error = dbusErrorOf([&] { set("SensorName", std::string("unsaved")); });
    // rfind with position 0 checks that the error name is a prefix. The message also has to name
    // the file that could not be written.
    EXPECT_EQ(error.rfind("com.talvik.m7120.Sensor.Manager.SettingsNotSaved: ", 0), 0u) << error;
    EXPECT_NE(error.find("missing-dir/settings_file.json"), std::string::npos) << error;
    // The value stays at the default, so a failed save leaves the property unchanged in memory
    // too.
    EXPECT_EQ(get<std::string>("SensorName"), "7120E");
    EXPECT_NE(dbusErrorOf([&] { updateUser({{"bob", 1}}, {}, {}); }), "no error");
    // A failed password change returns 2 instead of throwing. The next two calls show the old
    // password still matches and the new one does not.
    EXPECT_EQ(submitPassword("n3w", 1, 1), 2);
    EXPECT_EQ(submitPassword("n3w", 0, 1), 0);
    EXPECT_EQ(submitPassword("7120admin", 0, 1), 1);
}

TEST_F(ManagerService, AFailedUpdateUserChangesNothingAndAnnouncesNothing) {
    start();
    EXPECT_EQ(updateUser({{"bob", 3}, {"carl", 4}}, {}, {}), (std::vector<uint32_t>{2, 3}));
    // From here saves fail until fail(false). The combined add, modify and remove must leave all
    // three accounts exactly as before.
    storeControl->fail(true);
    const auto error = dbusErrorOf([&] { updateUser({{"dora", 1}}, {{2, "robert", 9}}, {3}); });
    EXPECT_EQ(error.rfind("com.talvik.m7120.Sensor.Manager.SettingsNotSaved: ", 0), 0u) << error;
    const Accounts kept{{1u, "admin", 255u}, {2u, "bob", 3u}, {3u, "carl", 4u}};
    EXPECT_EQ(get<Accounts>("Accounts"), kept);
    storeControl->fail(false);
    // The new account gets id 4, not 4 after a skipped one. The failed call had tried to add an
    // account, yet the next free id is still 4, so that call used up no id.
    EXPECT_EQ(updateUser({{"dora", 1}}, {}, {}), std::vector<uint32_t>{4});
    set("SensorName", std::string("marker"));
    // Three signals: the first UpdateUser, the one at received[1] after saves resume, and the
    // marker. The failed call therefore announced nothing.
    const auto received = waitForSignals(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].second.begin()->first, "Accounts");
    EXPECT_EQ(received[2].second.begin()->first, "SensorName");
    EXPECT_EQ(settingsFile()["Accounts"].size(), 4u);
}

struct UserCase {
    const char* what;
    NewUsers added;
    Accounts modded;
    std::vector<uint32_t> removed;
    // The field holds either the expected error text or the returned ids written as "[6,7]".
    std::string expected;  // error text, or the returned ids as "[6,7]"
};

TEST_F(ManagerService, UpdateUserChecksEveryListBeforeChangingAnything) {
    // A preloaded file gives the service the accounts admin (id 1) and kim (id 5) before it
    // starts.
    dir.write(
        "settings_file.json",
        R"({"Accounts":[{"userName":"admin","userID":1,"userPermissions":255,)"
        R"("passwordHash":""},{"userName":"kim","userID":5,"userPermissions":1,"passwordHash":""}]})");
    start();
    const std::string prefix = "com.talvik.m7120.Sensor.Manager.UpdateUser: UpdateUsers ";
    // Each case is a separate call against the same two accounts. The "existing name" case also
    // sends a valid new name, which must not be added when the call is refused. "remove all" asks
    // to remove both accounts, including the last one.
    const UserCase cases[] = {
        {"duplicate new",
         {{"bob", 3}, {"bob", 3}},
         {},
         {},
         prefix + "addUsers called with duplicate user names"},
        {"existing name",
         {{"zed", 1}, {"admin", 3}},
         {},
         {},
         prefix + "addUsers called with username that matches an existing username:admin"},
        {"modify admin",
         {},
         {{1, "root", 1}},
         {},
         prefix + "moddedUsers cannot modify default admin acct"},
        {"duplicate modded",
         {},
         {{5, "x", 1}, {5, "x", 2}},
         {},
         prefix + "moddedUsers called with duplicate username:x"},
        {"unknown modded",
         {},
         {{9, "x", 1}},
         {},
         prefix + "moddedUsers called with id that doesn't exist:9"},
        {"remove admin", {}, {}, {1}, prefix + "removedUsers called with an invalid ID"},
        {"remove unknown", {}, {}, {9}, prefix + "removedUsers called with an invalid ID"},
        {"remove all",
         {},
         {},
         {1, 5},
         prefix +
             "removedUsers called with more ID's than accounts; At least one account must exist."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dbusErrorOf([&] { updateUser(c.added, c.modded, c.removed); }), c.expected)
            << c.what;
    }
    // Every case was refused with no partial change, and the marker being the first signal shows
    // none of them announced.
    EXPECT_EQ(get<Accounts>("Accounts"), (Accounts{{1u, "admin", 255u}, {5u, "kim", 1u}}));
    set("SensorName", std::string("marker"));
    EXPECT_EQ(waitForSignals(1).front().second.begin()->first, "SensorName");
}

TEST_F(ManagerService, UpdateUserAddsModifiesRemovesSavesAndAnnounces) {
    start();
    // Four calls lead to the four signals checked below, so the test expects even this empty call
    // to announce Accounts.
    EXPECT_EQ(updateUser({}, {}, {}), std::vector<uint32_t>{});
    EXPECT_EQ(updateUser({{"bob", 3}, {"bob", 4}, {"carl", 3}}, {}, {}),
              (std::vector<uint32_t>{2, 3, 4}));
    // dora gets id 5 even though ids 3 and 4 are removed in the same call; removing an account
    // does not free its id.
    EXPECT_EQ(updateUser({{"dora", 7}}, {{2, "robert", 9}}, {4, 3}), std::vector<uint32_t>{5});
    EXPECT_EQ(get<Accounts>("Accounts"),
              (Accounts{{1u, "admin", 255u}, {2u, "robert", 9u}, {5u, "dora", 7u}}));
    // eve gets 6 while id 5 is removed in the same call. That leaves admin, robert and eve, the
    // three accounts checked in the file.
    EXPECT_EQ(updateUser({{"eve", 1}}, {}, {5}), std::vector<uint32_t>{6});
    const auto received = waitForSignals(4);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].second.begin()->first, "Accounts");
    EXPECT_EQ(settingsFile()["Accounts"].size(), 3u);
    EXPECT_EQ(settingsFile()["Accounts"][2]["userName"], "eve");
}

// A property's value as text, so that values of the types set below compare alike.
std::string shown(const sdbus::Variant& value) {
    std::ostringstream out;
    out << std::setprecision(17);
    if (value.containsValueOfType<double>()) {
        out << value.get<double>();
    } else if (value.containsValueOfType<std::string>()) {
        out << value.get<std::string>();
    } else {
        for (const auto& entry : value.get<std::vector<std::string>>()) out << entry << "|";
    }
    return out.str();
}

const std::string kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs: ";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values no sound client sends: each is refused by name and logged once; nothing is stored,
// saved or announced, and the service goes on.
TEST_F(ManagerService, HostileSetsAreRefusedByNameAndChangeNothing) {
    start();
    set("SensorName", std::string("kept"));
    const auto savedBefore = readWhole(settingsPath());
    // 256 bytes is one past the 255-byte limit the expected reasons quote.
    const std::string tooLong(256, 'x');
    const struct {
        const char* property;
        sdbus::Variant value;
        const char* reason;
    } cases[] = {
        {"MinSignalThreshold", kNaN, "not a finite number"},
        {"ForwardMin", -kInf, "not a finite number"},
        {"ForwardMax", kInf, "not a finite number"},
        {"VSWRMin", kNaN, "not a finite number"},
        {"VSWRMax", kInf, "not a finite number"},
        {"ForwardMaxHoldThreshold", -kNaN, "not a finite number"},
        {"SensorName", std::string(1 << 20, 'n'), "1048576 bytes, at most 255"},
        {"SensorName", tooLong, "256 bytes, at most 255"},
        {"SNMPCommunityReadOnly", std::string(100'000, 'c'), "100000 bytes, at most 255"},
        {"SNMPCommunityReadWrite", tooLong, "256 bytes, at most 255"},
        {"SNMPCommunityTrap", tooLong, "256 bytes, at most 255"},
        {"SNMPManagerAddress", std::vector<std::string>{"127.0.0.1", tooLong},
         "256 bytes, at most 255"},
        {"SNMPManagerAddress", std::vector<std::string>(5000, "127.0.0.1"),
         "5000 entries, at most 16"},
    };
    for (const auto& c : cases) {
        // Each value is read back before its case, so an earlier case cannot mask a change made by
        // a later one.
        const auto before = shown(proxy->getProperty(c.property).onInterface(kManager));
        LogCapture log;
        EXPECT_EQ(dbusErrorOf([&] { set(c.property, c.value); }),
                  kInvalidArgs + c.property + ": " + c.reason);
        EXPECT_EQ(shown(proxy->getProperty(c.property).onInterface(kManager)), before)
            << c.property;
        std::string warnings;
        for (const auto& line : log.lines()) {
            // Only warning lines count, taking the text after the last '|'. The comparison below
            // demands exactly one warning per refusal.
            if (line.rfind("warning|", 0) == 0) warnings += line.substr(line.rfind('|') + 1) + "\n";
        }
        EXPECT_EQ(warnings, std::string("Settings:") + c.property + ":refused:" + c.reason + "\n");
    }
    EXPECT_EQ(readWhole(settingsPath()), savedBefore);
    set("SensorName", std::string("marker"));
    // Two signals, the first "kept" set and the marker, so none of the refused sets announced.
    const auto received = waitForSignals(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].second.at("SensorName").get<std::string>(), "marker");
}

TEST_F(ManagerService, HostileUserCallsAreRefusedByArgumentAndChangeNothing) {
    start();
    // kim becomes id 2, giving two accounts against the 64 limit.
    EXPECT_EQ(updateUser({{"kim", 1}}, {}, {}), std::vector<uint32_t>{2});
    const auto savedBefore = readWhole(settingsPath());
    NewUsers many, tooMany;
    for (int i = 0; i < 5000; ++i) many.emplace_back("user" + std::to_string(i), 1u);
    // 63 new users plus the two existing accounts make 65, one over the limit. The call is refused
    // on the total, not on the list length.
    tooMany.assign(many.begin(), many.begin() + 63);
    const std::string tooLong(256, 'x');
    const struct {
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {[&] { updateUser(many, {}, {}); }, "UpdateUser newUsers: 5000 entries, at most 64"},
        {[&] { updateUser(tooMany, {}, {}); },
         "UpdateUser: 65 accounts after the call, at most 64"},
        {[&] {
             updateUser({{tooLong, 1}}, {}, {});
         },
         "UpdateUser newUsers: 256 bytes, at most 255"},
        {[&] {
             updateUser({}, {{2, std::string(1 << 20, 'k'), 1}}, {});
         },
         "UpdateUser moddedUsers: 1048576 bytes, at most 255"},
        {[&] { submitPassword(tooLong, 1, 1); }, "SubmitPassword password: 256 bytes, at most 255"},
        {[&] { submitPassword(std::string(1 << 20, 'p'), 0, 1); },
         "SubmitPassword password: 1048576 bytes, at most 255"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dbusErrorOf(c.call), kInvalidArgs + c.expected);
    }
    EXPECT_EQ(get<Accounts>("Accounts"), (Accounts{{1u, "admin", 255u}, {2u, "kim", 1u}}));
    EXPECT_EQ(readWhole(settingsPath()), savedBefore);
    // The admin password still matches, so the refused password calls changed nothing.
    EXPECT_EQ(submitPassword("7120admin", 0, 1), 1);
    set("SensorName", std::string("marker"));
    const auto received = waitForSignals(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].second.begin()->first, "SensorName");
}

// Values up to the bounds are kept as sent; one past them is refused and leaves them in place.
TEST_F(ManagerService, ValuesUpToTheBoundsAreAcceptedAndOnePastIsRefused) {
    start();
    const std::string longest(255, 'x');
    // The extremes include -0.0, the smallest denormal and the largest magnitudes. Each must come
    // back unchanged from the property and from the JSON file.
    const double finite[] = {0.0,
                             -0.0,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::denorm_min(),
                             1e300};
    for (const double value : finite) {
        set("ForwardMaxHoldThreshold", value);
        EXPECT_EQ(get<double>("ForwardMaxHoldThreshold"), value);
        EXPECT_EQ(settingsFile()["ForwardMaxHoldThreshold"].get<double>(), value);
    }
    // A 255-byte text is accepted, and 256 bytes is refused while the 255-byte value stays in
    // place.
    for (const char* text : {"SensorName", "SNMPCommunityReadOnly", "SNMPCommunityTrap"}) {
        set(text, longest);
        EXPECT_NE(dbusErrorOf([&] { set(text, longest + "y"); }), "no error");
        EXPECT_EQ(get<std::string>(text), longest) << text;
    }
    // Sixteen addresses of 255 bytes each are accepted; seventeen empty entries are refused by
    // count alone.
    const std::vector<std::string> addresses(16, longest);
    set("SNMPManagerAddress", addresses);
    EXPECT_EQ(settingsFile()["SNMPMgrAddr"], nlohmann::json(addresses));
    EXPECT_NE(dbusErrorOf([&] { set("SNMPManagerAddress", std::vector<std::string>(17)); }),
              "no error");
    EXPECT_EQ(get<std::vector<std::string>>("SNMPManagerAddress"), addresses);

    // One 255-byte name plus 62 others is 63 new accounts, 64 with admin, so this reaches the
    // limit exactly.
    NewUsers added{{longest, 7}};
    for (int i = 0; i < 62; ++i) added.emplace_back("user" + std::to_string(i), 1u);
    EXPECT_EQ(updateUser(added, {}, {}).size(), 63u);
    // Id 3 listed twice frees one account, so "swap" fits. It gets 65, after the 63 ids 2 to 64
    // given above.
    EXPECT_EQ(updateUser({{"swap", 1}}, {}, {3, 3}), std::vector<uint32_t>{65});
    EXPECT_NE(dbusErrorOf([&] { updateUser({{"one-more", 1}}, {}, {}); }), "no error");
    EXPECT_EQ(get<Accounts>("Accounts").size(), 64u);
    EXPECT_EQ(settingsFile()["Accounts"].size(), 64u);
    EXPECT_EQ(get<Accounts>("Accounts")[1],
              (sdbus::Struct<uint32_t, std::string, uint32_t>{2u, longest, 7u}));

    // Mode 1 on id 2 returns 3 for a saved change, and mode 0 then returns 1, so a 255-byte
    // password is accepted.
    EXPECT_EQ(submitPassword(longest, 1, 2), 3);
    EXPECT_EQ(submitPassword(longest, 0, 2), 1);
    EXPECT_NE(dbusErrorOf([&] { submitPassword(longest + "y", 0, 2); }), "no error");
}

TEST_F(ManagerService, SubmitPasswordChecksAndChangesPasswordsWithoutAnnouncing) {
    start();
    EXPECT_EQ(submitPassword("7120admin", 0, 1), 1);
    EXPECT_EQ(submitPassword("wrong", 0, 1), 0);
    EXPECT_EQ(submitPassword("n3w-pass", 1, 1), 3);
    EXPECT_EQ(submitPassword("n3w-pass", 0, 1), 1);
    EXPECT_EQ(submitPassword("7120admin", 0, 1), 0);
    // The stored hash must start with the argon2id prefix, not hold the password itself.
    EXPECT_EQ(
        settingsFile()["Accounts"][0]["passwordHash"].get<std::string>().rfind("$argon2id$", 0),
        0u);
    EXPECT_EQ(dbusErrorOf([&] { submitPassword("x", 2, 1); }),
              "com.talvik.m7120.Sensor.Manager.SubmitPassword: SubmitPassword called invalid mode "
              "code: 2");
    // An unknown id is an error for both the check mode and the change mode.
    EXPECT_EQ(dbusErrorOf([&] { submitPassword("x", 0, 42); }),
              "com.talvik.m7120.Sensor.Manager.SubmitPassword: No entry with corresponding id: 42 "
              "stored");
    EXPECT_EQ(dbusErrorOf([&] { submitPassword("x", 1, 42); }),
              "com.talvik.m7120.Sensor.Manager.SubmitPassword: No entry with corresponding id: 42 "
              "stored");
    set("SensorName", std::string("marker"));
    // None of the password calls announced, so the marker is the first signal.
    const auto received = waitForSignals(1);
    EXPECT_EQ(received.front().second.begin()->first, "SensorName");
}

TEST_F(ManagerService, FactoryRestoreResetsTheFirstPasswordAndAnnouncesAllOnce) {
    start();
    set("SensorName", std::string("changed"));
    // This consumes the first signal, so the restore's signal is at index 1.
    waitForSignals(1);
    // A factory file without any account must still leave an administrator who can log in.
    const auto factory =
        dir.write("default_settings.json", R"({"SensorName":"factory","Accounts":[]})");
    manager->restore_factory_settings(factory);
    // The restore sends one signal carrying 22 properties at once, not one signal per property.
    const auto received = waitForSignals(2);
    ASSERT_EQ(received.size(), 2u);
    std::vector<std::string> names;
    for (const auto& [name, value] : received[1].second) names.push_back(name);
    EXPECT_EQ(names.size(), 22u);
    EXPECT_EQ(get<std::string>("SensorName"), "factory");
    EXPECT_EQ(get<Accounts>("Accounts"), (Accounts{{1u, "admin", 255u}}));
    // With no accounts in the factory file, admin is recreated and its password becomes the serial
    // from CAL_DATA.
    EXPECT_EQ(submitPassword("SN-4711", 0, 1), 1);
    EXPECT_EQ(settingsFile()["SensorName"], "factory");
    // The factory file is only read, never rewritten.
    EXPECT_EQ(readWhole(factory), R"({"SensorName":"factory","Accounts":[]})");
}

// A Set that arrives while the restore is saving must not write the old record over it.
TEST_F(ManagerService, ASetDuringTheFactoryRestoreNeverBringsBackTheOldRecord) {
    start();
    set("SensorName", std::string("old"));
    set("SNMPCommunityReadWrite", std::string("old-secret"));
    const auto factory = dir.write("default_settings.json", R"({"SensorName":"factory"})");
    // hold() blocks the next save. waitForHeldSave returns true once the restore is stuck inside
    // that save.
    storeControl->hold();
    std::thread reset([&] { manager->restore_factory_settings(factory); });
    ASSERT_TRUE(storeControl->waitForHeldSave());
    // The Set is issued on its own thread while the restore's save is still held; release() then
    // lets the restore finish.
    std::thread setter([&] { set("AlarmDelay", 250u); });
    storeControl->release();
    reset.join();
    setter.join();
    // The file must end with both the factory SensorName and the later AlarmDelay of 250.
    // SNMPCommunityReadWrite must hold the value expected after the restore, not "old-secret".
    EXPECT_EQ(settingsFile()["SensorName"], "factory");
    EXPECT_EQ(settingsFile()["SNMPCommunityReadWrite"], "qwzmtr");
    EXPECT_EQ(settingsFile()["AlarmDelay"], 250);
}

TEST_F(ManagerService, ZeroOffsetsAreSavedWithoutAnnouncement) {
    start();
    // Offsets are saved but not announced, which the marker being the first signal confirms.
    manager->set_zero_offsets(37, -2);
    EXPECT_EQ(settingsFile()["ForwardOffset"], 37);
    EXPECT_EQ(settingsFile()["ReflectedOffset"], -2);
    set("SensorName", std::string("marker"));
    EXPECT_EQ(waitForSignals(1).front().second.begin()->first, "SensorName");
}

using V3Users = std::vector<sdbus::Struct<std::string, std::string, std::string, std::string>>;
using V3Keys = std::vector<sdbus::Struct<std::string, std::string, std::string, std::string,
                                         std::vector<uint8_t>, std::vector<uint8_t>>>;

// Adds helpers for the SNMPv3 methods. setUser reads no reply, so only a thrown sdbus::Error
// reports a refusal. Fields 4 and 5 of each keys() entry are the auth and priv key bytes.
class SnmpV3Users : public ManagerService {
  protected:
    void setUser(const std::string& name, const std::string& role, const std::string& auth,
                 const std::string& authPass, const std::string& priv,
                 const std::string& privPass) {
        proxy->callMethod("SetSNMPv3User")
            .onInterface(kManager)
            .withArguments(name, role, auth, authPass, priv, privPass);
    }
    void deleteUser(const std::string& name) {
        proxy->callMethod("DeleteSNMPv3User").onInterface(kManager).withArguments(name);
    }
    V3Keys keys() {
        V3Keys result;
        proxy->callMethod("SNMPv3UserKeys").onInterface(kManager).storeResultsTo(result);
        return result;
    }
};

// Two lowercase hex digits per byte, for example {0x0a, 0xff} gives "0aff". setw is reapplied on
// every byte because it resets after each insertion.
std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::ostringstream hex;
    for (const auto b : bytes) hex << std::hex << std::setw(2) << std::setfill('0') << int(b);
    return hex.str();
}

TEST_F(SnmpV3Users, UsersKeepOnlyMasterKeysAreSavedOwnerOnlyAnnouncedAndLoggedWithoutSecrets) {
    start();
    LogCapture log;
    setUser("nms", "rw", "SHA-256", "auth-pass-phrase", "AES-256", "priv-pass-phrase");
    setUser("viewer", "ro", "SHA-1", "viewer-auth-pass", "AES-128", "viewer-priv-pass");
    EXPECT_EQ(get<V3Users>("SNMPv3Users"),
              (V3Users{{"nms", "rw", "SHA-256", "AES-256"}, {"viewer", "ro", "SHA-1", "AES-128"}}));
    auto k = keys();
    ASSERT_EQ(k.size(), 2u);
    // The auth key length follows the hash: SHA-256 gives 32 bytes and SHA-1 gives 20. The auth
    // and priv keys differ because they come from different passphrases.
    EXPECT_EQ(hexOf(k[0].get<4>()), DBusServer::snmpv3::masterKey("SHA-256", "auth-pass-phrase"));
    EXPECT_EQ(k[0].get<4>().size(), 32u);
    EXPECT_EQ(k[1].get<5>().size(), 20u);
    EXPECT_NE(k[0].get<4>(), k[0].get<5>());

    // Replacing keeps the user's place and changes its keys; deleting removes it.
    setUser("nms", "ro", "SHA-512", "other-auth-phrase", "AES-192", "other-priv-phrase");
    EXPECT_EQ(get<V3Users>("SNMPv3Users")[0],
              (sdbus::Struct<std::string, std::string, std::string, std::string>{
                  "nms", "ro", "SHA-512", "AES-192"}));
    // Replacing the user with SHA-512 gives a 64-byte key, while the user keeps its first place in
    // the list.
    EXPECT_EQ(keys()[0].get<4>().size(), 64u);
    deleteUser("viewer");
    EXPECT_EQ(get<V3Users>("SNMPv3Users").size(), 1u);

    // Two adds, one replace and one delete make four signals, all for SNMPv3Users.
    const auto received = waitForSignals(4);
    ASSERT_EQ(received.size(), 4u);
    for (const auto& signal : received) EXPECT_EQ(signal.second.begin()->first, "SNMPv3Users");
    const auto saved = readWhole(settingsPath());
    struct stat st {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &st), 0);
    // The settings file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string logged;
    for (const auto& line : log.lines()) logged += line + "\n";
    for (const char* secret :
         {"auth-pass-phrase", "priv-pass-phrase", "other-auth-phrase", "viewer-auth-pass"}) {
        EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(settingsFile()["SNMPv3Users"][0]["AuthKey"],
              DBusServer::snmpv3::masterKey("SHA-512", "other-auth-phrase"));
    // The current key is checked too, as hex, so the log holds neither the passphrases nor the
    // derived key.
    EXPECT_EQ(logged.find(hexOf(keys()[0].get<4>())), std::string::npos);
}

TEST_F(SnmpV3Users, BadArgumentsAreRefusedByNameAndChangeNothing) {
    start();
    // Eight users fill the list to the limit that the last case relies on.
    for (int i = 0; i < 8; ++i) {
        setUser("user" + std::to_string(i), "ro", "SHA-256", "twelve-bytes", "AES-128",
                "twelve-bytes");
    }
    const auto savedBefore = readWhole(settingsPath());
    const std::string ok = "twelve-bytes";
    const struct {
        std::vector<std::string> args;  // name, role, auth, authPass, priv, privPass
        std::string expected;
    } cases[] = {
        {{"", "ro", "SHA-256", ok, "AES-128", ok}, "SetSNMPv3User name: 0 bytes, 1 to 32 allowed"},
        {{std::string(33, 'n'), "ro", "SHA-256", ok, "AES-128", ok},
         "SetSNMPv3User name: 33 bytes, 1 to 32 allowed"},
        {{"nms\n[0] forged", "ro", "SHA-256", ok, "AES-128", ok},
         "SetSNMPv3User name: byte 4 not printable, 0x20 to 0x7e allowed"},
        {{"n\tms", "ro", "SHA-256", ok, "AES-128", ok},
         "SetSNMPv3User name: byte 2 not printable, 0x20 to 0x7e allowed"},
        {{"nms\x7f", "ro", "SHA-256", ok, "AES-128", ok},
         "SetSNMPv3User name: byte 4 not printable, 0x20 to 0x7e allowed"},
        {{"n\xc3\xa9", "ro", "SHA-256", ok, "AES-128", ok},
         "SetSNMPv3User name: byte 2 not printable, 0x20 to 0x7e allowed"},
        {{"user0", "admin", "SHA-256", ok, "AES-128", ok}, "SetSNMPv3User role: ro or rw"},
        {{"user0", "ro", "MD5", ok, "AES-128", ok},
         "SetSNMPv3User authProtocol: SHA-256, SHA-384, SHA-512, SHA-224 or SHA-1 (MD5 is "
         "refused)"},
        {{"user0", "ro", "SHA-256", "eleven-byte", "AES-128", ok},
         "SetSNMPv3User authPassphrase: 11 bytes, 12 to 64 allowed"},
        {{"user0", "ro", "SHA-256", std::string(65, 'a'), "AES-128", ok},
         "SetSNMPv3User authPassphrase: 65 bytes, 12 to 64 allowed"},
        {{"user0", "ro", "SHA-256", ok, "DES", ok},
         "SetSNMPv3User privProtocol: AES-128, AES-192 or AES-256 (DES is refused)"},
        {{"user0", "ro", "SHA-1", ok, "AES-256", ok},
         "SetSNMPv3User privProtocol: AES-256 needs SHA-256, SHA-384 or SHA-512 authentication"},
        {{"user0", "ro", "SHA-224", ok, "AES-192", ok},
         "SetSNMPv3User privProtocol: AES-192 needs SHA-256, SHA-384 or SHA-512 authentication"},
        {{"user0", "ro", "SHA-256", ok, "AES-128", ""},
         "SetSNMPv3User privPassphrase: 0 bytes, 12 to 64 allowed"},
        {{"user8", "ro", "SHA-256", ok, "AES-128", ok},
         "SetSNMPv3User name: already 8 users, at most 8"},
    };
    for (const auto& c : cases) {
        const auto& a = c.args;
        EXPECT_EQ(dbusErrorOf([&] { setUser(a[0], a[1], a[2], a[3], a[4], a[5]); }),
                  kInvalidArgs + c.expected);
    }
    // Deleting an unknown user is refused. SNMPv3NotifyUser allows 0 to 32 bytes, so an empty
    // value is valid for it.
    EXPECT_EQ(dbusErrorOf([&] { deleteUser("nobody"); }),
              kInvalidArgs + "DeleteSNMPv3User name: no such user");
    EXPECT_EQ(dbusErrorOf([&] { set("SNMPv3NotifyUser", std::string(33, 'n')); }),
              kInvalidArgs + "SNMPv3NotifyUser: 33 bytes, 0 to 32 allowed");
    EXPECT_EQ(dbusErrorOf([&] { set("SNMPv3NotifyUser", std::string("nms\n")); }),
              kInvalidArgs + "SNMPv3NotifyUser: byte 4 not printable, 0x20 to 0x7e allowed");
    // No refused call saved anything, and the eight users remain.
    EXPECT_EQ(readWhole(settingsPath()), savedBefore);
    EXPECT_EQ(get<V3Users>("SNMPv3Users").size(), 8u);
    // A replacement of an existing user is no ninth user.
    setUser("user7", "rw", "SHA-384", ok, "AES-256", ok);
    EXPECT_EQ(get<V3Users>("SNMPv3Users").back().get<1>(), "rw");
}

TEST_F(SnmpV3Users, SwitchAndNotifyUserAreSavedAndAnnounced) {
    start();
    EXPECT_EQ(get<uint8_t>("SNMPv1v2cEnable"), 1);
    EXPECT_EQ(get<std::string>("SNMPv3NotifyUser"), "");
    set("SNMPv1v2cEnable", uint8_t{0});
    set("SNMPv3NotifyUser", std::string("nms"));
    const auto received = waitForSignals(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].second.begin()->first, "SNMPv1v2cEnable");
    EXPECT_EQ(received[1].second.begin()->second.get<std::string>(), "nms");
    // SNMPv1v2cEnable is saved under the key SNMPv1v2cEnabled as the JSON boolean false.
    EXPECT_EQ(settingsFile()["SNMPv1v2cEnabled"], false);
    EXPECT_EQ(settingsFile()["SNMPv3NotifyUser"], "nms");
}

}  // namespace
