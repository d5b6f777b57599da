// SNMPv3 users set up through the sensor's settings: access per role at authPriv only, changes
// without a restart, the v1/v2c switch, and nothing of a user in the agent's files.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AgentFixture.hpp"
#include "SnmpV3Users.hpp"

namespace {

using namespace agenttest;

const std::string kSerial = kPrivate + ".300.3.0";
const std::string kAlarmDelay = kPrivate + ".300.20.0";
const std::string kEngineBoots = ".1.3.6.1.6.3.10.2.1.2.0";

struct User {
    std::string name, role, auth, authPass, priv, privPass;
};

const User kAdmin{"nms", "rw", "SHA-256", "nms-auth-passphrase", "AES-128", "nms-priv-passphrase"};
const User kViewer{"viewer", "ro", "SHA-512", "viewer-auth-pass", "AES-256", "viewer-priv-pass"};
const User kLegacy{"legacy", "rw", "SHA-1", "legacy-auth-pass", "AES-128", "legacy-priv-pass"};

class SnmpV3 : public Agent {
  protected:
    void setUser(const User& u) {
        sensor->callMethod("SetSNMPv3User")
            .onInterface(sensorclient::kManager)
            .withArguments(u.name, u.role, u.auth, u.authPass, u.priv, u.privPass);
    }
    void deleteUser(const std::string& name) {
        sensor->callMethod("DeleteSNMPv3User")
            .onInterface(sensorclient::kManager)
            .withArguments(name);
    }
    // Net-SNMP's tool at authPriv (or the level given) as user `u`.
    Result v3(const std::string& tool, const User& u, const std::string& args,
              const std::string& level = "authPriv") {
        const std::string priv = u.priv == "AES-128" ? "AES" : u.priv;
        // Net-SNMP's tools wait for ever after repeated time-window reports: bounded here.
        return run("timeout 10 " + tool + " -v3 -l " + level + " -u " + u.name + " -a " + u.auth +
                   " -A '" + u.authPass + "' -x " + priv + " -X '" + u.privPass +
                   "' -t 1 -r 0 -On -Oe " + target() + " " + args);
    }
    // pysnmp, an implementation independent of Net-SNMP.
    Result py(const User& u, const std::string& args) {
        return run("/usr/bin/python3 " + std::string(RFPROBE_SOURCE_DIR) +
                   "/tests/agent/v3_client.py " + std::to_string(port) + " " + u.name + " " +
                   u.auth + " '" + u.authPass + "' " + u.priv + " '" + u.privPass + "' " + args);
    }
    bool servesV3(const User& u) {
        return eventually([&] { return v3("snmpget", u, kSerial).has("SN-77"); }, 10s);
    }
    std::string agentFiles() {
        std::string all;
        const auto stateDir = root() + paths::kAgentStateDir;
        for (const auto& entry : boost::filesystem::directory_iterator(stateDir)) {
            all += readWhole(entry.path().string());
        }
        return all;
    }
};

TEST_F(SnmpV3, UsersGetWalkAndSetAtAuthPrivByRoleWithEitherImplementation) {
    startProbe();
    setUser(kAdmin);
    setUser(kViewer);
    setUser(kLegacy);
    startAgent();
    ASSERT_TRUE(servesV3(kAdmin));
    for (const auto& u : {kAdmin, kViewer, kLegacy}) {
        SCOPED_TRACE(u.name);
        EXPECT_TRUE(v3("snmpget", u, kSerial).has("SN-77"));
        EXPECT_TRUE(v3("snmpwalk", u, kPrivate + ".300").has(kAlarmDelay + " = INTEGER"));
        EXPECT_TRUE(py(u, "get 1.3.6.1.4.1.32473.1.6.300.3.0").has("SN-77"))
            << py(u, "get 1.3.6.1.4.1.32473.1.6.300.3.0").output;
    }
    EXPECT_TRUE(v3("snmpset", kAdmin, kAlarmDelay + " i 250").has("INTEGER: 250"));
    EXPECT_TRUE(eventually([&] { return property<uint32_t>("AlarmDelay") == 250u; }));
    EXPECT_TRUE(py(kLegacy, "set 1.3.6.1.4.1.32473.1.6.300.20.0 260").has("= 260"));
    EXPECT_TRUE(eventually([&] { return property<uint32_t>("AlarmDelay") == 260u; }));
    // The read-only role writes nothing, with either implementation.
    EXPECT_FALSE(v3("snmpset", kViewer, kAlarmDelay + " i 270").has("INTEGER: 270"));
    EXPECT_TRUE(py(kViewer, "set 1.3.6.1.4.1.32473.1.6.300.20.0 270").has("error"));
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 260u);

    // Without privacy, or with a wrong passphrase, nothing is read.
    const auto noPriv = v3("snmpget", kAdmin, kSerial, "authNoPriv");
    EXPECT_FALSE(noPriv.has("SN-77")) << noPriv.output;
    EXPECT_TRUE(noPriv.has("authorizationError") || noPriv.has("noAccess")) << noPriv.output;
    auto wrong = kAdmin;
    wrong.authPass = "not-the-passphrase";
    EXPECT_TRUE(v3("snmpget", wrong, kSerial).has("Authentication failure"));
    wrong = kAdmin;
    wrong.privPass = "not-the-passphrase";
    EXPECT_FALSE(v3("snmpget", wrong, kSerial).has("SN-77"));
    EXPECT_TRUE(py(wrong, "get 1.3.6.1.4.1.32473.1.6.300.3.0").has("error"));
}

TEST_F(SnmpV3, ReplacedAndDeletedUsersTakeEffectAtOnceAndTheOthersStay) {
    startProbe();
    setUser(kAdmin);
    setUser(kViewer);
    startAgent();
    ASSERT_TRUE(servesV3(kAdmin));
    auto renewed = kAdmin;
    renewed.authPass = "renewed-auth-passphrase";
    renewed.privPass = "renewed-priv-passphrase";
    setUser(renewed);
    EXPECT_TRUE(servesV3(renewed));
    EXPECT_TRUE(v3("snmpget", kAdmin, kSerial).has("Authentication failure"));
    EXPECT_TRUE(v3("snmpget", kViewer, kSerial).has("SN-77"));
    // A role change is a change of the user too.
    renewed.role = "ro";
    setUser(renewed);
    // Refused by the agent, not merely unanswered; sets sent before the change took effect
    // may still have landed.
    const auto refused = [&](const std::string& value) {
        const auto r = v3("snmpset", renewed, kAlarmDelay + " i " + value);
        return r.has("noAccess") || r.has("authorizationError") || r.has("notWritable");
    };
    EXPECT_TRUE(eventually([&] { return refused("123"); }));
    EXPECT_TRUE(refused("124"));
    EXPECT_NE(property<uint32_t>("AlarmDelay"), 124u);
    deleteUser(kViewer.name);
    EXPECT_TRUE(
        eventually([&] { return v3("snmpget", kViewer, kSerial).has("Unknown user name"); }));
    EXPECT_TRUE(v3("snmpget", renewed, kSerial).has("SN-77"));
}

// Switched off, v1 and v2c requests go unanswered while the v2c notifications go on.
TEST_F(SnmpV3, V1AndV2cAreRefusedWhileSwitchedOffAndServedWhenOnWithoutARestart) {
    Manager manager(dir, "trapd");
    startProbe();
    setUser(kAdmin);
    setProperty("SNMPManagerAddress", std::vector<std::string>{manager.address()});
    setProperty("SNMPTrapsEnable", uint8_t{1});
    setProperty("ForwardMax", 1.0);
    startAgent();
    ASSERT_TRUE(serving());
    setProperty("SNMPv1v2cEnable", uint8_t{0});
    // Short single attempts: these wait for no answer.
    const auto unanswered = [&](const std::string& tool, const std::string& version,
                                const std::string& args) {
        return run(tool + " -v" + version + " -c " + kFactoryCommunity + " -t 0.5 -r 0 " +
                   target() + " " + args)
            .has("Timeout");
    };
    EXPECT_TRUE(eventually([&] { return unanswered("snmpget", "2c", kSerial); }));
    EXPECT_TRUE(unanswered("snmpget", "1", kSerial));
    EXPECT_TRUE(unanswered("snmpset", "2c", kAlarmDelay + " i 77"));
    EXPECT_NE(property<uint32_t>("AlarmDelay"), 77u);
    EXPECT_TRUE(v3("snmpget", kAdmin, kSerial).has("SN-77"));
    setProperty("AlarmEnable", uint8_t{4});
    EXPECT_TRUE(manager.received(kPrivate + ".0.4|")) << manager.log();
    setProperty("SNMPv1v2cEnable", uint8_t{1});
    EXPECT_TRUE(serving());
    EXPECT_TRUE(get(kSerial, kFactoryCommunity, "1").has("SN-77"));
}

// A late answer to the read of the keys: the user whose listing changed is served no longer, the
// others stay, and the read is asked again until the sensor answers, without another change.
TEST_F(SnmpV3, AKeyReadPastItsTimeoutKeepsTheOtherUsersAndIsAskedAgainUntilItSucceeds) {
    startProbe();
    setUser(kAdmin);
    setUser(kViewer);
    startAgent();
    ASSERT_TRUE(servesV3(kAdmin));
    ASSERT_TRUE(servesV3(kViewer));
    // The agent hears of the change only once the sensor has stopped answering.
    ASSERT_TRUE(agent->stop());
    auto promoted = kViewer;
    promoted.role = "rw";
    setUser(promoted);
    // The method's answer may overtake the change's signal; a read sent now is answered after it.
    property<std::vector<sdbus::Struct<std::string, std::string, std::string, std::string>>>(
        "SNMPv3Users");
    ASSERT_TRUE(probe->stop());
    agent->signal(SIGCONT);
    EXPECT_TRUE(
        eventually([&] { return v3("snmpget", promoted, kSerial).has("Unknown user name"); }, 15s))
        << readWhole(dir.file("rfagentd.out"));
    EXPECT_TRUE(v3("snmpget", kAdmin, kSerial).has("SN-77"));
    probe->signal(SIGCONT);
    EXPECT_TRUE(eventually(
        [&] { return v3("snmpset", promoted, kAlarmDelay + " i 321").has("INTEGER: 321"); }, 15s));
    EXPECT_TRUE(v3("snmpget", kAdmin, kSerial).has("SN-77"));
}

// Who the users are, their protocols and who may write: for the read-write role only, never for a
// community or a read-only user.
TEST_F(SnmpV3, OnlyReadWriteUsersReadTheUserAndAccessTables) {
    startProbe();
    setUser(kAdmin);
    setUser(kViewer);
    startAgent();
    ASSERT_TRUE(servesV3(kAdmin));
    for (const std::string subtree : {".1.3.6.1.6.3.15.1.2", ".1.3.6.1.6.3.16"}) {
        SCOPED_TRACE(subtree);
        const auto rows = subtree + ".";
        const auto community = walk(subtree);
        EXPECT_EQ(community.output.find(rows), std::string::npos) << community.output;
        const auto viewer = v3("snmpwalk", kViewer, subtree);
        EXPECT_EQ(viewer.output.find(rows), std::string::npos) << viewer.output;
        EXPECT_NE(v3("snmpwalk", kAdmin, subtree).output.find(rows), std::string::npos);
    }
}

// The counter SNMPv3's replay protection rests on: up at every start, whatever ended the last
// one; the engine ID stays; no user and no key ever reaches the agent's files.
TEST_F(SnmpV3, RestartsAdvanceTheBootsKeepTheEngineIdAndPersistNoUser) {
    startProbe();
    setUser(kAdmin);
    setUser(kViewer);
    long lastBoots = 0;
    std::string engineId;
    for (int start = 0; start < 4; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        startAgent();
        ASSERT_TRUE(servesV3(kAdmin));
        const auto r = v3("snmpget", kAdmin, kEngineId + " " + kEngineBoots);
        const long boots = numberOf(r, kEngineBoots);
        EXPECT_GT(boots, lastBoots);
        lastBoots = boots;
        if (start == 0) engineId = engineIdOf(r);
        EXPECT_EQ(engineIdOf(r), engineId);
        EXPECT_FALSE(engineId.empty());
        agent->signal(start == 1 ? SIGKILL : SIGTERM);
        agent->waitExit(5s);
        agent.reset();
    }
    const auto files = agentFiles();
    EXPECT_EQ(files.find("usmUser"), std::string::npos) << files;
    EXPECT_EQ(files.find("0x6e6d7300"), std::string::npos)
        << files;  // "nms" as the library saves it
    for (const auto& u : {kAdmin, kViewer}) {
        for (const auto& pass : {u.authPass, u.privPass}) {
            EXPECT_EQ(files.find(pass), std::string::npos);
            EXPECT_EQ(files.find(DBusServer::snmpv3::masterKey(u.auth, pass)), std::string::npos);
        }
    }
}

// A manager receiving informs from `user`: snmptrapd with that user, on a loopback port, keeping
// its engine ID in its own directory across restarts.
class InformReceiver {
  public:
    InformReceiver(const TempDir& dir, uint16_t port) : dir_(dir), port_(port) {}
    void start(const User& u, const std::string& name) {
        process_.reset();
        log_ = dir_.file(name + ".log");
        const std::string priv = u.priv == "AES-128" ? "AES" : u.priv;
        const auto conf = dir_.write(
            name + ".conf", "createUser " + u.name + " " + u.auth + " \"" + u.authPass + "\" " +
                                priv + " \"" + u.privPass + "\"\nauthUser log " + u.name + "\n");
        boost::filesystem::create_directories(dir_.file("trapd-state"));
        process_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-C", "-c", conf, "-M",
                                     "/dev/null", "-m", "", "-On", "-Lf", log_, "-F", "%P %V|%v\n",
                                     "udp:127.0.0.1:" + std::to_string(port_)},
            dir_.file(name + ".out"),
            std::vector<std::pair<std::string, std::string>>{
                {"SNMP_PERSISTENT_DIR", dir_.file("trapd-state")}});
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return readWhole(log_); }
    bool received(const std::string& text) const {
        return eventually([&] { return log().find(text) != std::string::npos; }, 10s);
    }

  private:
    const TempDir& dir_;
    uint16_t port_;
    std::string log_;
    std::unique_ptr<Process> process_;
};

const std::string kTrapOid = ".1.3.6.1.6.3.1.1.4.1.0 = OID: ";
const std::string kForwardHigh = kTrapOid + kPrivate + ".0.4|";

TEST_F(SnmpV3, InformsFromTheNotifyUserArriveAndAgainAfterThePassphraseChangedOnBothSides) {
    InformReceiver manager(dir, freeUdpPort());
    manager.start(kAdmin, "trapd-1");
    startProbe();
    setUser(kAdmin);
    setProperty("SNMPManagerAddress", std::vector<std::string>{manager.address()});
    setProperty("SNMPv3NotifyUser", kAdmin.name);
    setProperty("SNMPTrapsEnable", uint8_t{1});
    setProperty("ForwardMax", 1.0);
    startAgent();
    ASSERT_TRUE(manager.received(kTrapOid + ".1.3.6.1.6.3.1.1.5.1")) << manager.log();
    EXPECT_NE(manager.log().find("INFORM"), std::string::npos) << manager.log();
    setProperty("AlarmEnable", uint8_t{4});
    EXPECT_TRUE(manager.received(kForwardHigh)) << manager.log();

    auto renewed = kAdmin;
    renewed.authPass = "renewed-auth-passphrase";
    renewed.privPass = "renewed-priv-passphrase";
    manager.start(renewed, "trapd-2");
    setUser(renewed);
    ASSERT_TRUE(servesV3(renewed));
    setProperty("AlarmEnable", uint8_t{0});
    setProperty("AlarmEnable", uint8_t{4});
    EXPECT_TRUE(manager.received(kForwardHigh)) << manager.log();
}

// A receiver of informs that answers the agent's engine ID discovery as the test says:
// tests/agent/fake_receiver.py, logging "probe" or "inform engine=<hex> user=<name>" per datagram.
class FakeReceiver {
  public:
    FakeReceiver(const TempDir& dir, const std::string& mode, const std::string& name)
        : port_(freeUdpPort()), log_(dir.file(name + ".log")) {
        process_ =
            std::make_unique<Process>(std::vector<std::string>{"/usr/bin/python3",
                                                               std::string(RFPROBE_SOURCE_DIR) +
                                                                   "/tests/agent/fake_receiver.py",
                                                               std::to_string(port_), mode, log_},
                                      dir.file(name + ".out"));
        ready_ = eventually([&] { return lines("ready") == 1; });
    }
    bool ready() const { return ready_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int lines(const std::string& text) const {
        std::istringstream in(readWhole(log_));
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == text;
        return n;
    }
    int probes() const { return lines("probe"); }

  private:
    uint16_t port_;
    std::string log_;
    std::unique_ptr<Process> process_;
    bool ready_ = false;
};

struct ReceiverCase {
    const char* name;
    std::string mode;  // the fake receiver's; empty: the agent's own address
    enum Outcome { Refused, Informed, Backs } outcome;
};

// Whatever an inform receiver answers to discovery, the agent's own users stay (a receiver with
// the agent's own engine ID is refused, not given the agent's user), and a receiver that gives
// no engine ID is asked again with a growing delay, not at once for ever.
TEST_F(SnmpV3, InformReceiversNeitherTakeTheAgentsUsersNorDrawEndlessDiscovery) {
    startProbe();
    setUser(kAdmin);
    setProperty("SNMPv3NotifyUser", kAdmin.name);
    setProperty("SNMPTrapsEnable", uint8_t{1});
    setProperty("ForwardMax", 1.0);
    startAgent();
    ASSERT_TRUE(servesV3(kAdmin));
    const std::string ownId = engineIdOf(v3("snmpget", kAdmin, kEngineId));
    ASSERT_FALSE(ownId.empty());
    const std::vector<ReceiverCase> cases{
        {"the agent's own address", "", ReceiverCase::Refused},
        {"a receiver answering with the agent's engine ID", ownId, ReceiverCase::Refused},
        {"a receiver answering with an empty engine ID", "empty", ReceiverCase::Backs},
        {"a silent receiver", "silent", ReceiverCase::Backs},
        {"a receiver with an engine ID of its own", "80001f8880c0ffee0102030405",
         ReceiverCase::Informed},
    };
    const auto agentLog = [&] { return readWhole(dir.file("rfagentd.out")); };
    const auto refusals = [&] {
        const auto log = agentLog();
        int n = 0;
        for (auto at = log.find("own engine ID, refused"); at != std::string::npos;
             at = log.find("own engine ID, refused", at + 1)) {
            ++n;
        }
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeReceiver> receiver;
        if (!c.mode.empty()) {
            receiver = std::make_unique<FakeReceiver>(dir, c.mode, "receiver-" + c.mode);
            ASSERT_TRUE(receiver->ready());
        }
        const int refusedBefore = refusals();
        setProperty("SNMPManagerAddress",
                    std::vector<std::string>{receiver ? receiver->address() : target()});
        // An alarm that rises: one notification for the new destination.
        setProperty("AlarmEnable", uint8_t{0});
        setProperty("AlarmEnable", uint8_t{4});
        switch (c.outcome) {
            case ReceiverCase::Refused:
                EXPECT_TRUE(eventually([&] { return refusals() == refusedBefore + 1; }, 10s))
                    << agentLog();
                break;
            case ReceiverCase::Informed:
                EXPECT_TRUE(eventually(
                    [&] { return receiver->lines("inform engine=" + c.mode + " user=nms") > 0; },
                    10s));
                break;
            case ReceiverCase::Backs:
                // Three discoveries a growing delay apart, then the informs are dropped: before,
                // an empty engine ID drew thousands of probes a second.
                EXPECT_TRUE(eventually([&] { return receiver->probes() >= 3; }, 20s));
                std::this_thread::sleep_for(2s);
                EXPECT_LE(receiver->probes(), c.mode == "silent" ? 12 : 4);
                break;
        }
        // The destination this case replaced took none of the agent's own users with it.
        EXPECT_TRUE(v3("snmpget", kAdmin, kSerial).has("SN-77"));
    }
    EXPECT_EQ(refusals(), 2) << agentLog();
    EXPECT_NE(agentLog().find("gave no engine ID"), std::string::npos);
}

// The issue measured a silent receiver holding every get for 8.7 s after each notification.
TEST_F(SnmpV3, GetsAreAnsweredWhileAnInformReceiverIsSilent) {
    // Bound and never read: the informs and the discovery go unanswered.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    startProbe();
    setUser(kAdmin);
    setProperty("SNMPManagerAddress",
                std::vector<std::string>{"127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
    setProperty("SNMPv3NotifyUser", kAdmin.name);
    setProperty("SNMPTrapsEnable", uint8_t{1});
    setProperty("ForwardMax", 1.0);
    startAgent();
    ASSERT_TRUE(serving());
    // One attempt each, well below the 8.7 s a discovery held every get before it was made
    // asynchronous; how fast they are is measured by the benchmarks.
    for (int round = 0; round < 6; ++round) {
        setProperty("AlarmEnable", static_cast<uint8_t>(round % 2 == 0 ? 4 : 0));
        for (int i = 0; i < 5; ++i) {
            const auto r = run("snmpget -v2c -c " + std::string(kFactoryCommunity) +
                               " -t 3 -r 0 -On " + target() + " " + kSerial);
            EXPECT_TRUE(r.has("SN-77")) << r.output;
        }
    }
    ::close(silent);
}

}  // namespace
