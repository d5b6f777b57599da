#pragma once

// The real rfagentd and rfprobed on a private bus under a temp sysroot, and Net-SNMP's tools as
// the network manager: the fixture of the agent's system tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoopbackOnly.hpp"
#include "Paths.hpp"
#include "Process.hpp"
#include "SensorBus.hpp"
#include "SensorClient.hpp"
#include "Settings.hpp"
#include "SimulatedDevice.hpp"
#include "TestBus.hpp"
#include "TestSupport.hpp"

namespace agenttest {

using namespace std::chrono_literals;
inline const std::string kBin = RFPROBE_BIN_DIR;
inline const std::string kPrivate = ".1.3.6.1.4.1.32473.1.6";
inline constexpr const char* kFactoryCommunity = "qwzmtr";
inline const std::string kEntPhysicalTable = ".1.3.6.1.2.1.47.1.1.1";
inline const std::string kEntLastChangeTime = ".1.3.6.1.2.1.47.1.4.1.0";
inline const std::string kEntSensorTable = ".1.3.6.1.2.1.99.1.1";
inline const std::string kSysUpTime = ".1.3.6.1.2.1.1.3.0";
// Reads retry patiently: the daemons may run under an emulator or a sanitizer on a busy machine.
inline const std::string kRetrying = "-t 1 -r 3";
// One try, for a request the agent must leave unanswered.
inline const std::string kOneTry = "-t 1 -r 0";
// The entity tables' structure for snmptable, which cannot lay out a table it has no MIB for.
inline const std::string kEntityMibOptions =
    std::string("-M ") + RFPROBE_SOURCE_DIR + "/tests/agent -m ENTITY-TABLES-TEST-MIB";

struct Result {
    int status;
    std::string output;
    bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

inline Result run(const std::string& command) {
    Result r{-1, {}};
    FILE* out = ::popen((command + " 2>&1").c_str(), "r");
    if (out == nullptr) return r;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) r.output.append(buffer, n);
    r.status = ::pclose(out);
    return r;
}

// The text after "OID = " on the line of `oid`, up to the line's end; empty when absent.
inline std::string valueOf(const Result& r, const std::string& oid) {
    const auto start = r.output.find(oid + " = ");
    if (start == std::string::npos) return {};
    const auto from = start + oid.size() + 3;
    return r.output.substr(from, r.output.find('\n', from) - from);
}

// The number of an "INTEGER: n" or "Timeticks: (n) ..." value; -1 when there is none.
inline long numberOf(const Result& r, const std::string& oid) {
    const auto text = valueOf(r, oid);
    const auto digits = text.find_first_of("-0123456789");
    return digits == std::string::npos ? -1 : std::stol(text.substr(digits));
}

inline const std::string kEngineId = ".1.3.6.1.6.3.10.2.1.1.0";

// The engine ID of a get of kEngineId as lowercase hex; the tools wrap a long one over lines.
inline std::string engineIdOf(const Result& r) {
    const auto start = r.output.find(kEngineId + " = Hex-STRING:");
    if (start == std::string::npos) return {};
    std::string hex;
    for (size_t i = r.output.find(':', start) + 1; i < r.output.size(); ++i) {
        const auto c = static_cast<unsigned char>(r.output[i]);
        if (c == '.') break;  // the next binding
        if (std::isxdigit(c)) hex += static_cast<char>(std::tolower(c));
    }
    return hex;
}

using Table = std::vector<std::vector<std::string>>;

// snmptable's rows, one cell per column.
inline Table cellsOf(const Result& r) {
    Table rows;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        rows.emplace_back();
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '|');) rows.back().push_back(cell);
    }
    return rows;
}

inline std::vector<std::string> column(const Table& rows, size_t n) {
    std::vector<std::string> cells;
    for (const auto& row : rows) cells.push_back(n < row.size() ? row[n] : "");
    return cells;
}

// A UDP port nobody uses at this moment.
inline uint16_t freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// True for an empty manager entry and for a numeric address on 127.0.0.0/8, with or without a
// port: nothing a test runs may send a datagram beyond this machine.
inline bool onLoopback(const std::string& manager) {
    if (manager.empty()) return true;
    in_addr address{};
    return ::inet_pton(AF_INET, manager.substr(0, manager.find(':')).c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

// The entries of `managers` that are not on loopback, for a failure message; empty when all are.
inline std::string offLoopback(const std::vector<std::string>& managers) {
    std::string out;
    for (const auto& m : managers) {
        if (!onLoopback(m)) out += " '" + m + "'";
    }
    return out;
}

// A network manager receiving notifications: Net-SNMP's snmptrapd on its own loopback port,
// logging one line per notification: community, then the bindings.
class Manager {
  public:
    explicit Manager(const TempDir& dir, const std::string& name)
        : port_(freeUdpPort()), log_(dir.file(name + ".log")) {
        const auto conf = dir.write(name + ".conf", "disableAuthorization yes\n");
        process_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-C", "-c", conf, "-M",
                                     "/dev/null", "-m", "", "-On", "-Lf", log_, "-F", "%P %V|%v\n",
                                     "udp:127.0.0.1:" + std::to_string(port_)},
            dir.file(name + ".out"));
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return readWhole(log_); }
    // Waits until the log holds `text`.
    bool received(const std::string& text) const {
        return eventually([&] { return log().find(text) != std::string::npos; }, 10s);
    }

  private:
    uint16_t port_;
    std::string log_;
    std::unique_ptr<Process> process_;
};

class Agent : public ::testing::Test {
  protected:
    void SetUp() override {
        noRoutesBefore = loopbackonly::outNoRoutes();
        ASSERT_TRUE(layOutDevice(dir, kBin));
        setChannelCounts(dir, 1098, 1100, 200);
        dir.write("root/etc/mender/artifact_info",
                  "artifact_name=talvik-7120e-abc1234-1.2.20261201.7\n");
        client = sdbus::createSystemBusConnection();
        sensor = sdbus::createProxy(*client, sensorbus::kServiceName, sensorbus::kObjectPath);
    }
    std::string root() const { return dir.file("root"); }
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"RFPROBE_SYSROOT", root()}};
    }
    // `prefix` comes before the program, e.g. setpriv to start it with fewer privileges.
    void startProbe(const std::vector<std::string>& prefix = {}) {
        auto argv = prefix;
        argv.push_back(kBin + "/rfprobed");
        probe = std::make_unique<Process>(argv, dir.file("rfprobed.out"), env());
        ASSERT_TRUE(eventually([&] { return hasOwner(); }));
    }
    // Refuses to start an agent that would notify a manager beyond this machine.
    void startAgent() {
        requireLoopbackManagers();
        agent = std::make_unique<Process>(
            std::vector<std::string>{kBin + "/rfagentd", std::to_string(port)},
            dir.file("rfagentd.out"), env());
    }
    bool hasOwner() { return nameHasOwner(*client, sensorbus::kServiceName); }
    // Waits until the agent answers `community` with the sensor's serial number.
    bool serving(const std::string& community = kFactoryCommunity) {
        return eventually([&] { return get(kPrivate + ".300.3.0", community).has("SN-77"); }, 10s);
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
    Result get(const std::string& oids, const std::string& community = kFactoryCommunity,
               const std::string& version = "2c", const std::string& options = kRetrying) {
        return run("snmpget -v" + version + " -c '" + community + "' " + options + " -On -Oe " +
                   target() + " " + oids);
    }
    // Sent once: a set must not reach the sensor twice.
    Result set(const std::string& args, const std::string& community = kFactoryCommunity,
               const std::string& version = "2c") {
        return run("snmpset -v" + version + " -c '" + community + "' -t 3 -r 0 -On -Oe " +
                   target() + " " + args);
    }
    Result walk(const std::string& oid, const std::string& community = kFactoryCommunity) {
        return run("snmpwalk -v2c -c '" + community + "' " + kRetrying + " -On -Oe " + target() +
                   " " + oid);
    }
    // The rows of a table, read with snmptable: the index, then every column.
    Table table(const std::string& oid, const std::string& community = kFactoryCommunity) {
        return cellsOf(run("snmptable -v2c -c '" + community + "' " + kRetrying + " " +
                           kEntityMibOptions + " -Ci -CH -Cf '|' -Of -Ot " + target() + " " + oid));
    }
    std::vector<std::string> sensorStatuses() { return column(table(kEntSensorTable), 5); }
    template <typename T>
    void setProperty(const char* name, const T& value) {
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            if (std::string(name) == "SNMPManagerAddress") requireLoopback(value, "set");
        }
        sensor->setProperty(name).onInterface(sensorclient::kManager).toValue(value);
    }
    template <typename T>
    T property(const char* name) {
        return sensor->getProperty(name).onInterface(sensorclient::kManager).get<T>();
    }

    // Nothing was sent towards another machine (counted by the test's own network namespace), and
    // the managers the settings files name, whatever changed them (the bus, an SNMP set, a test
    // writing the file), were on loopback until the end.
    void TearDown() override {
        if (loopbackonly::isolated()) {
            EXPECT_EQ(loopbackonly::outNoRoutes(), noRoutesBefore)
                << "datagrams were addressed beyond this machine";
        }
        for (const char* file : {paths::kSettings, paths::kFactorySettings}) {
            const auto off = offLoopback(storedManagers(file).value_or(std::vector<std::string>{}));
            EXPECT_TRUE(off.empty()) << file << " names managers beyond this machine:" << off;
        }
    }
    // The list a settings file holds; nothing when the file or its entry is missing or unreadable.
    std::optional<std::vector<std::string>> storedManagers(const char* file) const {
        try {
            std::ifstream in(root() + file);
            return nlohmann::json::parse(in).at("SNMPMgrAddr").get<std::vector<std::string>>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    static void requireLoopback(const std::vector<std::string>& managers, const char* when) {
        const auto off = offLoopback(managers);
        if (!off.empty()) {
            throw std::runtime_error(std::string(when) + ": managers beyond this machine:" + off);
        }
    }
    // The list the agent will read: the running sensor's, else the one its settings file holds.
    void requireLoopbackManagers() {
        if (hasOwner()) {
            requireLoopback(property<std::vector<std::string>>("SNMPManagerAddress"),
                            "agent start");
            return;
        }
        // The sensor falls back to its factory file, then to the product's default.
        const auto managers = storedManagers(paths::kSettings)
                                  .value_or(storedManagers(paths::kFactorySettings)
                                                .value_or(pwrline::Settings{}.SNMPManagerAddress));
        requireLoopback(managers, "agent start");
    }

    long noRoutesBefore = 0;
    TestBus bus;
    TempDir dir;
    uint16_t port = freeUdpPort();
    std::unique_ptr<sdbus::IConnection> client;
    std::unique_ptr<sdbus::IProxy> sensor;
    std::unique_ptr<Process> probe;
    std::unique_ptr<Process> agent;
};

}  // namespace agenttest
