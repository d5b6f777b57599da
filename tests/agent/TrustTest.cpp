// Whom the agent trusts: which communities a request may use, and which bus messages it acts on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "AgentFixture.hpp"
#include "Unprivileged.hpp"

namespace {

using namespace agenttest;

const std::string kSerial = kPrivate + ".300.3.0";
const std::string kAlarmDelay = kPrivate + ".300.20.0";
const std::string kInBadCommunityNames = ".1.3.6.1.2.1.11.4.0";
const std::string kName = kPrivate + ".300.1.0";
const std::string kForward = kPrivate + ".300.14.0";
const std::string kColdStart = ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1";
// What the readings set: the four alarm states, the PTT state, forward and reflected power, VSWR,
// the held maximum and its time, the temperature.
const std::string kReadings = [] {
    std::string oids;
    for (const int leaf : {5, 7, 9, 11, 13, 14, 15, 16, 23, 26, 30}) {
        oids += kPrivate + ".300." + std::to_string(leaf) + ".0 ";
    }
    return oids;
}();

class Trust : public Agent {
  protected:
    void setCommunities(const std::string& readOnly, const std::string& readWrite,
                        const std::string& trap) {
        setProperty("SNMPCommunityReadOnly", readOnly);
        setProperty("SNMPCommunityReadWrite", readWrite);
        setProperty("SNMPCommunityTrap", trap);
    }
    long badCommunities(const std::string& community) {
        const auto value = valueOf(get(kInBadCommunityNames, community), kInBadCommunityNames);
        return value.empty() ? -1 : std::stol(value.substr(value.rfind(' ') + 1));
    }
    // True when a get and a set with `community` both go unanswered, with either version.
    bool unanswered(const std::string& community) {
        bool silent = true;
        for (const std::string version : {"2c", "1"}) {
            const std::string options =
                " -v" + version + " -c '" + community + "' -t 0.5 -r 0 " + target() + " ";
            silent = run("snmpget" + options + kSerial).has("Timeout") &&
                     run("snmpset" + options + kAlarmDelay + " i 90").has("Timeout") && silent;
        }
        return silent;
    }
    // The unique bus name of the connection a process holds.
    std::string busNameOf(pid_t pid) {
        auto daemon = sdbus::createProxy(*client, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        std::vector<std::string> names;
        daemon->callMethod("ListNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
        for (const auto& name : names) {
            if (name.empty() || name[0] != ':') continue;
            uint32_t owner = 0;
            try {
                daemon->callMethod("GetConnectionUnixProcessID")
                    .onInterface("org.freedesktop.DBus")
                    .withArguments(name)
                    .storeResultsTo(owner);
            } catch (const sdbus::Error&) {
                continue;
            }
            if (static_cast<pid_t>(owner) == pid) return name;
        }
        return {};
    }
    // signal-tool where every user may run it, wherever the build tree lives.
    std::string signalTool() {
        ::chmod(open.path().c_str(), 0755);
        const auto copy = open.file("signal-tool");
        if (!boost::filesystem::exists(copy)) {
            boost::filesystem::copy_file(kBin + "/signal-tool", copy);
        }
        return copy;
    }
    // Sends the forged signals to `destination` as nobody; the forger's bus name, empty if failed.
    std::string forgeAsNobody(const std::string& destination, int records) {
        const auto r = run(unprivileged::asNobody(false) + signalTool() + " forge " + destination +
                           " " + std::to_string(records));
        const auto at = r.output.find("sent ");
        return at == std::string::npos ? ""
                                       : r.output.substr(at + 5, r.output.find('\n', at) - at - 5);
    }
    // A genuine change seen over SNMP: everything the agent received before it has been handled.
    bool settled(const std::string& name) {
        setProperty("SensorName", name);
        return eventually([&] { return get(kName).has("\"" + name + "\""); }, 10s);
    }
    // The agent's notifications go to `manager`, with sets and notifications switched off.
    void prepareSensor(const Manager& manager) {
        startProbe();
        setProperty("SNMPManagerAddress", std::vector<std::string>{manager.address()});
        setProperty("SNMPTrapsEnable", uint8_t{0});
        setProperty("SNMPSetsEnable", uint8_t{0});
    }
    // Forges towards the agent while the sensor publishes no readings, so that no genuine one can
    // replace a forged one before it is read, and waits until the agent has handled the forgery.
    // Keeps the readings the agent served before in `standing`.
    void forgeWhileTheReadingsStandStill() {
        ASSERT_TRUE(eventually([&] { return get(kForward).has("INTEGER: 110\n"); }, 10s));
        sensor->callMethod("ToggleDataSignal")
            .onInterface(sensorclient::kData)
            .withArguments(false);
        standing = get(kReadings).output;
        const auto name = busNameOf(agent->pid());
        ASSERT_FALSE(name.empty());
        ASSERT_FALSE(forgeAsNobody(name, 100).empty());
        ASSERT_TRUE(settled("genuine"));
    }
    // Nothing the forgery said took effect: no community, no sets, no readings, no notification.
    void expectUnmoved(const Manager& manager) {
        EXPECT_EQ(get(kReadings).output, standing);
        EXPECT_TRUE(set(kAlarmDelay + " i 90", "forged-rw").has("Timeout"));
        EXPECT_TRUE(set(kAlarmDelay + " i 90").has("notWritable"));
        EXPECT_EQ(property<uint8_t>("SNMPSetsEnable"), 0);
        EXPECT_EQ(property<uint32_t>("AlarmDelay"), 0u);
        EXPECT_EQ(manager.log().find(kPrivate), std::string::npos) << manager.log();
    }

    // The agent as the user rfagent, from a copy that user can run wherever the build tree lives,
    // with a readable copy of a thread sanitizer's suppressions file.
    void startAgentAsItsUser() {
        requireLoopbackManagers();
        const auto program = open.file("rfagentd");
        boost::filesystem::copy_file(kBin + "/rfagentd", program);
        auto environment = env();
        if (const char* options = std::getenv("TSAN_OPTIONS")) {
            std::string text = options;
            const std::string key = "suppressions=";
            const auto at = text.find(key);
            if (at != std::string::npos) {
                const auto from = at + key.size();
                const auto end = text.find(' ', from);
                const auto copy = open.file("tsan.supp");
                boost::filesystem::copy_file(text.substr(from, end - from), copy);
                text.replace(from, end == std::string::npos ? end : end - from, copy);
            }
            environment.emplace_back("TSAN_OPTIONS", text);
        }
        agent = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/setpriv", "--reuid=rfagent", "--regid=rfagent",
                                     "--clear-groups", program, std::to_string(port)},
            dir.file("rfagentd.out"), environment);
    }

    TempDir open;
    std::string standing;
};

// A community that grants nothing is not answered at all and counts as a bad community name: an
// empty one (a field blanked to switch it off), and one used only for notifications.
TEST_F(Trust, EmptyCommunitiesAndTheTrapCommunityAreRefusedInRequests) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    struct Case {
        std::string readOnly, readWrite, trap;
        std::string answering;  // a community that still reads, to know the change arrived
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {"ro-1", "", "tr-1", "ro-1", {"", "tr-1"}},
        {"", "rw-1", "", "rw-1", {""}},
        {"ro-2", "rw-2", "", "ro-2", {""}},
        {"ro-3", "rw-3", "tr-3", "rw-3", {"tr-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answering);
        setCommunities(c.readOnly, c.readWrite, c.trap);
        ASSERT_TRUE(serving(c.answering));
        for (const auto& community : c.refused) {
            SCOPED_TRACE("community '" + community + "'");
            const long before = badCommunities(c.answering);
            EXPECT_TRUE(unanswered(community));
            EXPECT_EQ(badCommunities(c.answering) - before, 4);
        }
    }
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 0u);
}

// A trap community that is also a request community keeps that community's access.
TEST_F(Trust, ATrapCommunityEqualToARequestCommunityKeepsItsAccess) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    setCommunities("same-ro", "same-rw", "same-ro");
    ASSERT_TRUE(serving("same-ro"));
    EXPECT_TRUE(set(kAlarmDelay + " i 90", "same-ro").has("noAccess"));
    setProperty("SNMPCommunityTrap", std::string("same-rw"));
    EXPECT_TRUE(
        eventually([&] { return set(kAlarmDelay + " i 90", "same-rw").has("INTEGER: 90"); }));
}

// Any local user may address a signal to the agent's connection, and root's policy delivers it:
// the agent itself acts only on signals from the sensor's owner and owner changes from the bus.
TEST_F(Trust, ForgedSignalsFromAnotherUserChangeNothingAndSendNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged uid";
    Manager manager(dir, "manager");
    prepareSensor(manager);
    startAgent();
    ASSERT_TRUE(serving());
    ASSERT_TRUE(manager.received(kColdStart)) << manager.log();
    ASSERT_NO_FATAL_FAILURE(forgeWhileTheReadingsStandStill());
    expectUnmoved(manager);
}

// The shipped policy on its own: signals reach the agent's user only from the sensor and the bus,
// while another user's connection receives the same forgery.
TEST_F(Trust, ThePolicyDeliversSignalsToTheAgentsUserOnlyFromTheSensorAndTheBus) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged uid";
    startProbe();
    ASSERT_TRUE(unprivileged::prepareAgentUser(bus));
    const auto tool = signalTool();
    struct Listener {
        std::string out;
        std::unique_ptr<Process> process;
        std::string name;
    };
    std::vector<Listener> listeners;
    for (const auto& user : {unprivileged::asAgentUser(), unprivileged::asNobody(false)}) {
        Listener l{open.file("listener" + std::to_string(listeners.size())), nullptr, ""};
        l.process = std::make_unique<Process>(
            std::vector<std::string>{"/bin/sh", "-c", user + tool + " listen"}, l.out);
        ASSERT_TRUE(eventually([&] { return readWhole(l.out).rfind("ready :", 0) == 0; }))
            << readWhole(l.out);
        const auto text = readWhole(l.out);
        l.name = text.substr(6, text.find('\n') - 6);
        listeners.push_back(std::move(l));
    }
    std::vector<std::string> forgers;
    for (const auto& l : listeners) forgers.push_back(forgeAsNobody(l.name, 3));
    ASSERT_FALSE(forgers[0].empty());
    ASSERT_FALSE(forgers[1].empty());
    setProperty("SensorName", std::string("genuine"));
    std::string owner;
    sdbus::createProxy(*client, "org.freedesktop.DBus", "/org/freedesktop/DBus")
        ->callMethod("GetNameOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string(sensorbus::kServiceName))
        .storeResultsTo(owner);
    const auto& agentUser = listeners[0].out;
    EXPECT_TRUE(eventually([&] {
        return readWhole(agentUser).find("PropertiesChanged " + owner) != std::string::npos;
    })) << readWhole(agentUser);
    EXPECT_TRUE(eventually([&] {
        return readWhole(listeners[1].out).find("DataAvailable " + forgers[1]) != std::string::npos;
    })) << readWhole(listeners[1].out);
    const auto heard = readWhole(agentUser);
    EXPECT_NE(heard.find("NameOwnerChanged org.freedesktop.DBus"), std::string::npos) << heard;
    for (const auto& forger : forgers) EXPECT_EQ(heard.find(forger), std::string::npos) << heard;
}

// The agent as its own user under the shipped policy: it reads, changes and follows the sensor,
// hears its readings, and the forgery is not even delivered.
TEST_F(Trust, AsItsOwnUserTheAgentServesFollowsTheSensorAndHearsNoForgery) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged uid";
    Manager manager(dir, "manager");
    prepareSensor(manager);
    ASSERT_TRUE(unprivileged::prepareAgentUser(bus));
    // The agent's user reaches its state directory and the firmware file, as on the board.
    const auto state = root() + paths::kAgentStateDir;
    boost::filesystem::create_directories(state);
    for (auto p = boost::filesystem::path(state).parent_path(); p != dir.path().parent_path();
         p = p.parent_path()) {
        ::chmod(p.c_str(), 0755);
    }
    ASSERT_EQ(run("chown rfagent:rfagent " + state).status, 0);
    startAgentAsItsUser();
    ASSERT_TRUE(serving()) << readWhole(dir.file("rfagentd.out"));
    ASSERT_TRUE(manager.received(kColdStart)) << manager.log();
    ASSERT_NO_FATAL_FAILURE(forgeWhileTheReadingsStandStill());
    expectUnmoved(manager);

    setProperty("SNMPSetsEnable", uint8_t{1});
    EXPECT_TRUE(eventually([&] { return set(kAlarmDelay + " i 90").has("INTEGER: 90"); }));
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 90u);
    // A restarted sensor is read again: the bus's owner changes reach the agent's user.
    probe->signal(SIGKILL);
    probe->waitExit(5s);
    startProbe();
    EXPECT_TRUE(settled("restarted"));
}

}  // namespace
