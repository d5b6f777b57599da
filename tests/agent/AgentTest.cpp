// The real rfagentd against the real rfprobed on a private bus, driven by Net-SNMP's tools as a
// network manager would drive it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AgentFixture.hpp"

namespace {

using namespace agenttest;
const std::string kSysDescr = ".1.3.6.1.2.1.1.1.0";

// The addresses (hex, as the kernel lists them) that UDP sockets of this network namespace are
// bound to on `port`.
std::vector<std::string> udpAddressesOn(uint16_t port) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    std::vector<std::string> addresses;
    std::ifstream sockets("/proc/net/udp");
    std::string line;
    std::getline(sockets, line);  // the header
    for (std::string slot, local; sockets >> slot >> local; std::getline(sockets, line)) {
        if (local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0) {
            addresses.push_back(local.substr(0, local.size() - 5));
        }
    }
    return addresses;
}

TEST_F(Agent, ServesTheSensorsValuesAndItsReadingsInThePrivateMibAndTheSystemGroup) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    const auto all = walk(kPrivate);
    // 34 scalars and the five rows of the trap target table.
    EXPECT_EQ(std::count(all.output.begin(), all.output.end(), '\n'), 39) << all.output;
    EXPECT_TRUE(all.has(kPrivate + ".300.1.0 = STRING: \"7120E\""));
    EXPECT_TRUE(all.has(kPrivate + ".522.0 = STRING: \"talvik-7120e-abc1234-1.2.20261201.7\""));
    EXPECT_TRUE(all.has(kPrivate + ".300.19.0 = INTEGER: 0"));
    // The agent switches the readings signal on itself: the detector's counts reach the MIB.
    EXPECT_TRUE(eventually([&] { return !get(kPrivate + ".300.14.0").has("INTEGER: 0\n"); }));
    const auto system =
        get(".1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.2.0 .1.3.6.1.2.1.1.4.0 "
            ".1.3.6.1.2.1.1.5.0 .1.3.6.1.2.1.1.6.0 .1.3.6.1.2.1.1.7.0");
    EXPECT_TRUE(system.has("Talvik 7120e Agent\"")) << system.output;
    EXPECT_TRUE(system.has(".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.32473\n"));
    EXPECT_TRUE(
        system.has(".1.3.6.1.2.1.1.4.0 = \"\"\n.1.3.6.1.2.1.1.5.0 = \"\"\n"
                   ".1.3.6.1.2.1.1.6.0 = \"\"\n.1.3.6.1.2.1.1.7.0 = INTEGER: 10"));
}

struct SetCase {
    std::string args;
    std::string answer;  // what the manager is told
};

TEST_F(Agent, AcceptedSetsReachTheSensorAndRefusedOnesChangeNothing) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    const SetCase cases[] = {
        {".300.10.0 i 400", ".300.10.0 = INTEGER: 400"},
        {".300.8.0 i 500", "wrongValue"},  // not below the high limit
        {".300.8.0 i -1", "wrongValue"},
        {".300.8.0 i 100", ".300.8.0 = INTEGER: 100"},
        {".300.1.0 s '  Tx 1 '", "STRING: \"  Tx 1 \""},
        {".300.1.0 s '   '", "wrongValue"},
        {".300.1.0 s 123456789012345678901", "wrongLength"},
        {".300.12.0 i 3", ".300.12.0 = INTEGER: 3"},
        {".300.12.0 i 4", "wrongValue"},
        {".300.19.0 i 1", "wrongValue"},
        {".300.19.0 i 2", ".300.19.0 = INTEGER: 2"},
        {".300.20.0 i 20000", "wrongValue"},
        {".300.14.0 i 5", "notWritable"},
        {".300.20.0 s 5", "wrongType"},
    };
    for (const auto& c : cases) {
        const auto r = set(kPrivate + c.args);
        EXPECT_TRUE(r.has(c.answer)) << c.args << ": " << r.output;
    }
    EXPECT_DOUBLE_EQ(property<double>("ForwardMax"), 40.0);
    EXPECT_DOUBLE_EQ(property<double>("ForwardMin"), 10.0);
    EXPECT_EQ(property<std::string>("SensorName"), "Tx 1");
    EXPECT_EQ(property<uint8_t>("PTTMode"), 2);
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 0u);
    EXPECT_TRUE(get(kPrivate + ".300.1.0").has("STRING: \"Tx 1\""));

    setProperty("SNMPSetsEnable", uint8_t{0});
    EXPECT_TRUE(eventually([&] { return set(kPrivate + ".300.20.0 i 50").has("notWritable"); }));
    EXPECT_TRUE(set(kPrivate + ".300.20.0 i 20000").has("wrongValue"));
    EXPECT_EQ(property<uint32_t>("AlarmDelay"), 0u);
}

TEST_F(Agent, CommunitiesDecideAccessAndChangeAtRunTimeWithoutEverBeingReadable) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    setProperty("SNMPCommunityReadOnly", std::string("ro-1"));
    setProperty("SNMPCommunityReadWrite", std::string("rw-1"));
    setProperty("SNMPCommunityTrap", std::string("tr-1"));
    ASSERT_TRUE(serving("rw-1"));
    EXPECT_TRUE(get(kPrivate + ".300.3.0", kFactoryCommunity, "2c", kOneTry).has("Timeout"));
    EXPECT_TRUE(get(kPrivate + ".300.3.0", "ro-1").has("SN-77"));
    EXPECT_TRUE(get(kPrivate + ".300.3.0", "ro-1", "1").has("SN-77"));
    EXPECT_TRUE(set(kPrivate + ".300.20.0 i 50", "ro-1").has("noAccess"));
    EXPECT_TRUE(set(kPrivate + ".300.20.0 i 50", "rw-1").has("INTEGER: 50"));
    EXPECT_TRUE(set(".1.3.6.1.2.1.1.6.0 s here", "rw-1").has("noAccess"));
    // The trap community is never accepted in a request.
    EXPECT_TRUE(get(kPrivate + ".300.3.0", "tr-1", "2c", kOneTry).has("Timeout"));
    EXPECT_TRUE(get(kPrivate + ".300.3.0", "tr-1", "1", kOneTry).has("Timeout"));
    const auto everything = walk(".1.3.6.1", "rw-1");
    for (const char* secret : {"ro-1", "rw-1", "tr-1", kFactoryCommunity}) {
        EXPECT_FALSE(everything.has(secret)) << secret;
    }
}

TEST_F(Agent, StartsBeforeTheSensorGrantingNothingAndFollowsItsRestarts) {
    startAgent();
    // The engine is up: it reports an unknown SNMPv3 user, which takes no access. Yet it grants
    // no community anything.
    ASSERT_TRUE(eventually(
        [&] {
            return run("snmpget -v3 -l noAuthNoPriv -u nobody " + kRetrying + " " + target() + " " +
                       kSysDescr)
                .has("Unknown user name");
        },
        10s));
    for (const char* version : {"1", "2c"}) {
        EXPECT_TRUE(get(kSysDescr, kFactoryCommunity, version, kOneTry).has("Timeout")) << version;
    }
    startProbe();
    ASSERT_TRUE(serving());
    setProperty("SensorName", std::string("before"));
    ASSERT_TRUE(eventually([&] { return get(kPrivate + ".300.1.0").has("\"before\""); }));

    // A settings change made while the agent did not listen is read after the restart.
    probe->signal(SIGKILL);
    probe->waitExit(5s);
    const auto settings = root() + "/etc/talvik/settings_file.json";
    auto text = readWhole(settings);
    text.replace(text.find("\"before\""), 8, "\"after\"");
    dir.write("root/etc/talvik/settings_file.json", text);
    // While the sensor is gone a set cannot reach it: the manager is told and nothing changes.
    EXPECT_TRUE(set(kPrivate + ".300.20.0 i 70").has("commitFailed"));
    EXPECT_TRUE(get(kPrivate + ".300.20.0").has("INTEGER: 0"));
    startProbe();
    EXPECT_TRUE(eventually([&] { return get(kPrivate + ".300.1.0").has("\"after\""); }, 10s));
}

TEST_F(Agent, PortArgumentIsParsedAndABusyPortEndsTheStart) {
    port = static_cast<uint16_t>(freeUdpPort());
    const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Process busy({kBin + "/rfagentd", std::to_string(port) + "xyz"}, dir.file("busy.out"), env());
    EXPECT_EQ(busy.waitExit(10s), 1);
    EXPECT_NE(readWhole(dir.file("busy.out")).find("main: SNMP port init failed"),
              std::string::npos);
    ::close(blocker);
    // 65536 more than the port is the same port, opened on every IPv4 address.
    Process wrapped({kBin + "/rfagentd", std::to_string(port + 65536)}, dir.file("ok.out"), env());
    EXPECT_TRUE(eventually(
        [&] { return udpAddressesOn(port) == std::vector<std::string>{"00000000"}; }, 10s));
}

// Net-SNMP's configuration where the library would look for it, were the agent not kept from
// it: the host's (SNMPCONFPATH stands in for /etc/snmp) and the user's (~/.snmp). It grants
// `public` and opens one more port; the port would show a file read even where the agent's own
// access rules replaced the grant.
TEST_F(Agent, IgnoresTheNetSnmpConfigurationOfTheHostAndOfItsUser) {
    uint16_t planted = freeUdpPort();
    while (planted == port) planted = freeUdpPort();
    const auto conf = "rocommunity public\nrwcommunity public\nagentaddress udp:127.0.0.1:" +
                      std::to_string(planted) + "\n";
    for (const std::string file : {"snmpd.conf", "rfagentd.conf"}) {
        dir.write("host/" + file, conf);
        dir.write("home/.snmp/" + file, conf);
    }
    startProbe();
    requireLoopbackManagers();
    auto environment = env();
    environment.emplace_back("SNMPCONFPATH", dir.file("host"));
    environment.emplace_back("HOME", dir.file("home"));
    agent = std::make_unique<Process>(
        std::vector<std::string>{kBin + "/rfagentd", std::to_string(port)},
        dir.file("rfagentd.out"), environment);
    ASSERT_TRUE(serving());
    for (const char* version : {"1", "2c"}) {
        EXPECT_TRUE(get(kSysDescr, "public", version, kOneTry).has("Timeout")) << version;
    }
    EXPECT_TRUE(udpAddressesOn(planted).empty());
}

// Hostile requests: every 50th case of the PROTOS c06-snmpv1 request suites (BER encoding and
// application anomalies, the valid zero cases included). After each one the agent still answers
// a get; the deadline is generous here (sanitizer builds on a shared machine), the full replay
// (scripts/protos-replay) holds 100 ms.
TEST_F(Agent, KeepsAnsweringThroughMalformedAndHostileRequests) {
    startProbe();
    setProperty("SNMPCommunityReadOnly", std::string("public"));
    setProperty("SNMPCommunityReadWrite", std::string("public"));
    startAgent();
    ASSERT_TRUE(serving("public"));
    std::string dirs;
    for (const std::string suite : {"app", "enc"}) {
        const auto out = dir.file(suite);
        ASSERT_EQ(run("mkdir -p " + out + " && tar -xJf " + RFPROBE_SOURCE_DIR +
                      "/tests/agent/protos-c06-snmpv1/req-" + suite + "-testcases.tar.xz -C " + out)
                      .status,
                  0);
        dirs += " " + out + "/testcases";
    }
    const auto replay =
        run(kBin + "/protos-replay --stride 50 --deadline-ms 1000 --pid " +
            std::to_string(agent->pid()) + " --oid " + kPrivate + ".300.3.0 " + target() + dirs);
    EXPECT_EQ(replay.status, 0) << replay.output;
    EXPECT_TRUE(replay.has("pass 1: cases 592, unanswered 0,")) << replay.output;
    EXPECT_FALSE(agent->waitExit(0s)) << readWhole(dir.file("rfagentd.out"));
    EXPECT_TRUE(get(kPrivate + ".300.3.0", "public").has("SN-77"));
}

const std::string kTrapOid = ".1.3.6.1.6.3.1.1.4.1.0 = OID: ";

TEST_F(Agent, NotificationsReachEveryManagerWithTheirBindingsInEventOrder) {
    Manager first(dir, "first");
    Manager second(dir, "second");
    startProbe();
    setProperty("SNMPManagerAddress",
                std::vector<std::string>{first.address(), "", second.address()});
    startAgent();
    for (const auto* m : {&first, &second}) {
        EXPECT_TRUE(m->received(kTrapOid + ".1.3.6.1.6.3.1.1.5.1")) << m->log();
    }
    setProperty("SNMPTrapsEnable", uint8_t{1});
    setProperty("VSWRMax", 1.01);
    setProperty("ForwardMax", 1.0);
    // Both alarms rise in the same cycle: one record with bits 1 and 3 set.
    setProperty("AlarmEnable", uint8_t{4});
    const std::string vswrHigh = kTrapOid + kPrivate + ".0.2|" + kPrivate +
                                 ".300.1.0 = STRING: \"7120E\"|" + kPrivate +
                                 ".300.6.0 = INTEGER: 101|" + kPrivate + ".300.7.0 = INTEGER: 2|";
    const std::string forwardHigh = kTrapOid + kPrivate + ".0.4|" + kPrivate +
                                    ".300.1.0 = STRING: \"7120E\"|" + kPrivate +
                                    ".300.10.0 = INTEGER: 10|" + kPrivate +
                                    ".300.11.0 = INTEGER: 2|" + kPrivate + ".300.14.0 = INTEGER: ";
    for (const auto* m : {&first, &second}) {
        ASSERT_TRUE(m->received(forwardHigh)) << m->log();
        const auto log = m->log();
        EXPECT_LT(log.find(vswrHigh), log.find(forwardHigh)) << log;
        EXPECT_NE(log.find("community qwzmtr"), std::string::npos) << log;
    }

    // A new trap community and a new list redirect the notifications without a restart.
    setProperty("SNMPCommunityTrap", std::string("tr-9"));
    setProperty("SNMPManagerAddress", std::vector<std::string>{second.address()});
    setProperty("AlarmEnable", uint8_t{0});
    setProperty("AlarmEnable", uint8_t{4});
    EXPECT_TRUE(second.received("community tr-9")) << second.log();
    EXPECT_EQ(first.log().find("tr-9"), std::string::npos);
}

TEST_F(Agent, TrapTargetTableShowsFiveRowsAndWritesTheManagerList) {
    startProbe();
    setProperty("SNMPManagerAddress", std::vector<std::string>{"127.0.0.5", ""});
    startAgent();
    ASSERT_TRUE(serving());
    const std::string column = kPrivate + ".330.1.2";
    const auto rows = walk(kPrivate + ".330");
    EXPECT_EQ(rows.output, column + ".1 = STRING: \"127.0.0.5\"\n" + column + ".2 = \"\"\n" +
                               column + ".3 = \"\"\n" + column + ".4 = \"\"\n" + column +
                               ".5 = \"\"\n");
    const SetCase cases[] = {
        {".3 s 127.0.1.20", "STRING: \"127.0.1.20\""},
        {".3 s 127.0.1.256", "wrongValue"},
        {".3 s manager.example", "wrongValue"},
        {".3 s 1234567890123456", "wrongValue"},
        {".6 s 127.0.0.6", "noSuchName"},
        {".1 s ''", "\"\""},
    };
    for (const auto& c : cases) {
        const auto r = set(column + c.args);
        EXPECT_TRUE(r.has(c.answer)) << c.args << ": " << r.output;
    }
    EXPECT_EQ(property<std::vector<std::string>>("SNMPManagerAddress"),
              (std::vector<std::string>{"", "", "127.0.1.20", "", ""}));
    EXPECT_TRUE(eventually([&] {
        return get(column + ".1 " + column + ".3")
            .has(column + ".1 = \"\"\n" + column + ".3 = STRING: \"127.0.1.20\"");
    }));
    setProperty("SNMPSetsEnable", uint8_t{0});
    EXPECT_TRUE(eventually([&] { return set(column + ".2 s 127.0.0.7").has("notWritable"); }));
}

// A line of snmptable's entPhysicalTable for a sensor of the unit.
std::string sensorEntity(int index, const std::string& descr, const std::string& name) {
    const auto i = std::to_string(index);
    return i + "|\"" + descr + "\"|.ccitt.0|1|8|" + std::to_string(index - 1) + "|\"" + name +
           "\"|\"\"|\"\"|\"\"|\"\"|\"Talvik\"|\"\"|\"\"|\"\"|2|\"00 00 00 00 00 00 00 00 \"|\"\"";
}

TEST_F(Agent, EntityTablesShowTheUnitAndItsFourSensorsToBothReadingCommunities) {
    startProbe();
    setProperty("SNMPCommunityReadOnly", std::string("ro-1"));
    startAgent();
    ASSERT_TRUE(serving("ro-1"));
    const std::vector<std::string> physical{
        "1|\"Talvik 7120e in-line RF power sensor\"|.iso.3.6.1.4.1.32473|0|3|-1|\"7120E\"|\"\"|"
        "\"talvik-7120e-abc1234-1.2.20261201.7\"|\"3.2.0\"|\"SN-77\"|\"Talvik\"|\"7120E\"|\"\"|"
        "\"\"|2|\"00 00 00 00 00 00 00 00 \"|\"\"",
        sensorEntity(2, "Forward RF power detector", "Forward power"),
        sensorEntity(3, "Reflected RF power detector", "Reflected power"),
        sensorEntity(4, "Voltage standing wave ratio of the line", "VSWR"),
        sensorEntity(5, "Sensor head temperature", "Temperature"),
    };
    // Index, type, scale, precision; then units and update rate.
    const std::vector<std::vector<std::string>> sensors{
        {"2", "6", "9", "1", "\"W\"", "100"},
        {"3", "6", "9", "1", "\"W\"", "100"},
        {"4", "1", "9", "2", "\"VSWR\"", "100"},
        {"5", "8", "9", "1", "\"C\"", "100"},
    };
    for (const std::string community : {"ro-1", kFactoryCommunity}) {
        const auto rows = table(kEntPhysicalTable, community);
        ASSERT_EQ(rows.size(), physical.size()) << community;
        for (size_t i = 0; i < rows.size(); ++i) {
            std::string line;
            for (const auto& cell : rows[i]) line += (line.empty() ? "" : "|") + cell;
            EXPECT_EQ(line, physical[i]) << community;
        }
        const auto sensorRows = table(kEntSensorTable, community);
        ASSERT_EQ(sensorRows.size(), sensors.size()) << community;
        for (size_t i = 0; i < sensorRows.size(); ++i) {
            const auto& r = sensorRows[i];
            ASSERT_EQ(r.size(), 9u);
            EXPECT_EQ((std::vector<std::string>{r[0], r[1], r[2], r[3], r[6], r[8]}), sensors[i]);
        }
        const auto entity = walk(".1.3.6.1.2.1.47", community);
        EXPECT_EQ(std::count(entity.output.begin(), entity.output.end(), '\n'), 17 * 5 + 1);
        EXPECT_TRUE(entity.has(kEntPhysicalTable + ".1.3.1 = OID: .1.3.6.1.4.1.32473\n"));
        EXPECT_TRUE(entity.has(kEntPhysicalTable + ".1.3.2 = OID: .0.0\n"));
        EXPECT_TRUE(entity.has(kEntLastChangeTime + " = Timeticks: ("));
        const auto readings = walk(".1.3.6.1.2.1.99", community);
        EXPECT_EQ(std::count(readings.output.begin(), readings.output.end(), '\n'), 8 * 4);
    }
    // Outside the writable subtree, like the standard groups: not even entPhysicalAlias is set.
    const auto refused = set(kEntPhysicalTable + ".1.14.1 s here");
    EXPECT_TRUE(refused.has("noAccess")) << refused.output;
}

struct HeadCase {
    std::vector<std::string> options;  // of the simulated head
    long values[4];                    // forward, reflected (tenths of W), VSWR (hundredths), C
};

TEST_F(Agent, SensorValuesFollowTheSimulatedHeadAndEqualThePrivateScalars) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    const std::string scalars[] = {".300.14.0", ".300.15.0", ".300.16.0", ".300.30.0"};
    const auto valueOid = [](int i) { return kEntSensorTable + ".1.4." + std::to_string(i + 2); };
    std::string oids;
    for (int i = 0; i < 4; ++i) oids += valueOid(i) + " " + kPrivate + scalars[i] + " ";
    const HeadCase heads[] = {
        {{"--forward", "20", "--vswr", "1.5", "--temperature", "25"}, {200, 8, 150, 250}},
        {{"--forward", "30", "--vswr", "2", "--temperature", "40"}, {300, 33, 200, 400}},
    };
    for (const auto& h : heads) {
        std::vector<std::string> argv{kBin + "/rfsim", "--sysroot", root(), "--unkeyed", "0"};
        argv.insert(argv.end(), h.options.begin(), h.options.end());
        Process head(argv, dir.file("head.out"));
        Result last;
        // One request: the entity value and the private scalar show the same reading.
        const auto follows = [&] {
            last = get(oids);
            for (int i = 0; i < 4; ++i) {
                const long value = numberOf(last, valueOid(i));
                if (std::abs(value - h.values[i]) > 2) return false;
                if (value != numberOf(last, kPrivate + scalars[i])) return false;
            }
            return true;
        };
        EXPECT_TRUE(eventually(follows, 10s)) << last.output;
        head.signal(SIGTERM);
        EXPECT_EQ(head.waitExit(5s), 0);
    }
}

// A time as the agent shows a max-hold episode's: local time, to the second.
std::string localTime(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

TEST_F(Agent, AMaxHoldEpisodeOfTheSensorReachesTheMaxHoldScalarsWhenItEnds) {
    startProbe();
    setProperty("ForwardMaxHoldThreshold", 15.0);
    setProperty("MaxHoldThresholdEnable", uint8_t{1});
    startAgent();
    ASSERT_TRUE(serving());
    // Forward power, reflected power and VSWR: the readings, then the episode's maximum.
    const std::vector<std::string> reading{kPrivate + ".300.14.0", kPrivate + ".300.15.0",
                                           kPrivate + ".300.16.0"};
    const std::vector<std::string> held{kPrivate + ".300.23.0", kPrivate + ".300.24.0",
                                        kPrivate + ".300.25.0"};
    const std::string heldTime = kPrivate + ".300.26.0";
    const auto numbers = [](const Result& r, const std::vector<std::string>& oids) {
        std::vector<long> values;
        for (const auto& oid : oids) values.push_back(numberOf(r, oid));
        return values;
    };
    const auto join = [](const std::vector<std::string>& oids) {
        std::string all;
        for (const auto& oid : oids) all += oid + " ";
        return all;
    };
    // Detector counts (100 forward counts are 1 W, 100 reflected 0.1 W), each file replaced in
    // one step, reflected first; the sensor has measured them once the agent shows them.
    const std::string iio = "root/sys/bus/iio/devices/iio:device0/";
    const auto play = [&](int forward, int reflected) {
        dir.replace(iio + "in_voltage0_raw", std::to_string(reflected) + "\n");
        dir.replace(iio + "in_voltage2_raw", std::to_string(forward) + "\n");
        Result shown;
        EXPECT_TRUE(eventually(
            [&] {
                shown = get(join(reading));
                const auto values = numbers(shown, reading);
                return values[0] == forward / 10 && values[1] == reflected / 100;
            },
            10s))
            << shown.output;
        return numbers(shown, reading);
    };
    ASSERT_EQ(numberOf(get(held[0]), held[0]), 0);

    // Over the threshold of 15 W, to a peak of 25 W, down with more reflected, and below it.
    play(2000, 200);
    const auto from = std::time(nullptr);
    const auto peak = play(2500, 1000);
    const auto to = std::time(nullptr);
    play(1800, 3000);
    play(1100, 200);
    Result shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown = get(join(held) + heldTime);
            return numberOf(shown, held[0]) != 0;
        },
        10s));
    EXPECT_EQ(numbers(shown, held), peak) << shown.output;
    const auto text = valueOf(shown, heldTime);
    EXPECT_GE(text, "STRING: \"" + localTime(from) + "\"");
    EXPECT_LE(text, "STRING: \"" + localTime(to) + "\"");
}

TEST_F(Agent, SensorsAreUnavailableWhileTheMeasurementProgramIsStoppedAndOkWhenItReturns) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    const std::vector<std::string> ok(4, "1");
    const std::vector<std::string> unavailable(4, "2");
    ASSERT_TRUE(eventually([&] { return sensorStatuses() == ok; }));

    probe->signal(SIGTERM);
    ASSERT_EQ(probe->waitExit(5s), 0);
    EXPECT_TRUE(eventually([&] { return sensorStatuses() == unavailable; }, 10s));
    // The last reading stays in place, dated when it arrived.
    const auto stopped = table(kEntSensorTable);
    const long lastStamp = std::stol(column(stopped, 7)[0]);
    EXPECT_LT(lastStamp + 200, numberOf(get(kSysUpTime), kSysUpTime));
    EXPECT_EQ(sensorStatuses(), unavailable);

    startProbe();
    EXPECT_TRUE(eventually([&] { return sensorStatuses() == ok; }, 10s));
    EXPECT_GT(std::stol(column(table(kEntSensorTable), 7)[0]), lastStamp);
}

TEST_F(Agent, RenamingTheSensorChangesItsEntityNameAndIsDatedWhenItHappened) {
    startProbe();
    startAgent();
    ASSERT_TRUE(serving());
    const auto before = get(kSysUpTime + " " + kEntLastChangeTime);
    const long start = numberOf(before, kSysUpTime);
    ASSERT_LE(numberOf(before, kEntLastChangeTime), start);

    setProperty("SensorName", std::string("Mast 7"));
    // The first answer showing the new name in the private scalar bounds the change's time.
    long seen = -1;
    ASSERT_TRUE(eventually([&] {
        const auto r = get(kPrivate + ".300.1.0 " + kSysUpTime);
        seen = numberOf(r, kSysUpTime);
        return r.has("\"Mast 7\"");
    }));
    // Read the entity objects only a second later: the time is the change's, not the read's.
    ASSERT_TRUE(eventually([&] { return numberOf(get(kSysUpTime), kSysUpTime) > seen + 100; }));
    const auto after = get(kEntPhysicalTable + ".1.7.1 " + kEntLastChangeTime);
    EXPECT_EQ(valueOf(after, kEntPhysicalTable + ".1.7.1"), "STRING: \"Mast 7\"") << after.output;
    EXPECT_GE(numberOf(after, kEntLastChangeTime), start);
    EXPECT_LE(numberOf(after, kEntLastChangeTime), seen);
}

}  // namespace
