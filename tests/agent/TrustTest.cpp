// Whom the agent trusts: which communities a request may use, and which bus messages it acts on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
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
    // Nothing the forgery said took effect: no community, no sets, no readings, no notification.
    void expectUnmoved(const Manager& manager) {
        EXPECT_TRUE(set(kAlarmDelay + " i 90", "forged-rw").has("Timeout"));
        EXPECT_TRUE(set(kAlarmDelay + " i 90").has("notWritable"));
        EXPECT_FALSE(get(kForward).has("INTEGER: 9999"));
        EXPECT_EQ(property<uint8_t>("SNMPSetsEnable"), 0);
        EXPECT_EQ(property<uint32_t>("AlarmDelay"), 0u);
        EXPECT_EQ(manager.log().find(kPrivate), std::string::npos) << manager.log();
    }

    TempDir open;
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
    const auto name = busNameOf(agent->pid());
    ASSERT_FALSE(name.empty());
    ASSERT_FALSE(forgeAsNobody(name, 100).empty());
    ASSERT_TRUE(settled("genuine"));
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
    startAgent({"/usr/bin/setpriv", "--reuid=rfagent", "--regid=rfagent", "--clear-groups"});
    ASSERT_TRUE(serving()) << readWhole(dir.file("rfagentd.out"));
    ASSERT_TRUE(manager.received(kColdStart)) << manager.log();
    EXPECT_TRUE(eventually([&] { return !get(kForward).has("INTEGER: 0\n"); }));
    ASSERT_FALSE(forgeAsNobody(busNameOf(agent->pid()), 100).empty());
    ASSERT_TRUE(settled("genuine"));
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

// The agent's user may read and change settings and call the Data methods, never the account
// methods; the front ends' group rfprobe keeps every method.
TEST_F(Trust, TheAgentsUserHasJustItsOwnRightsOnTheBusAndTheGroupKeepsAll) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged uid";
    startProbe();
    ASSERT_TRUE(unprivileged::prepareAgentUser(bus));
    ASSERT_TRUE(unprivileged::prepareGroup(bus));
    const std::string target =
        std::string(sensorbus::kServiceName) + " " + sensorbus::kObjectPath + " ";
    const std::string manager = std::string(sensorclient::kManager) + " ";
    const std::string data = "com.talvik.m7120.Sensor.Data ";
    struct Call {
        std::string args;
        bool agentMay;
    };
    const Call calls[] = {
        {"get-property " + target + manager + "SNMPCommunityReadWrite", true},
        {"call " + target + "org.freedesktop.DBus.Properties GetAll s " + manager, true},
        {"set-property " + target + manager + "SensorName s renamed", true},
        {"call " + target + data + "ToggleDataSignal b true", true},
        {"call " + target + data + "resetAlarm", true},
        {"call " + target + data + "zeroSensor", true},
        {"call " + target + manager + "SubmitPassword syu 7120admin 0 1", false},
        {"call " + target + manager + "UpdateUser 'a(su)a(usu)au' 1 eve 255 0 0", false},
    };
    const std::string busctl = "busctl --address=" + bus.address() + " ";
    for (const auto& c : calls) {
        SCOPED_TRACE(c.args);
        const auto asAgent = run(unprivileged::asAgentUser() + busctl + c.args);
        EXPECT_EQ(asAgent.has("Access denied"), !c.agentMay) << asAgent.output;
        if (c.agentMay) {
            EXPECT_EQ(asAgent.status, 0) << asAgent.output;
        }
        const auto asMember = run(unprivileged::asNobody(true) + busctl + c.args);
        EXPECT_FALSE(asMember.has("Access denied")) << asMember.output;
    }
    EXPECT_EQ(property<std::string>("SensorName"), "renamed");
}

}  // namespace
