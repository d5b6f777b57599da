// bench-set-stall: how long a manager's get waits while another manager's set waits for a sensor
// that does not answer (the caller stops the measurement program first).
//   usage: bench-set-stall HOST:PORT COMMUNITY [ROUNDS]
// One thread sends ROUNDS sets of 39 bindings (every writable private object but the reset and
// zero actions, twice, and the name once more); the other sends gets back to back meanwhile.
// Prints "set_ms <longest set> get_max_ms <longest get> gets <n>".
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kPrivate = ".1.3.6.1.4.1.32473.1.6";

struct Binding {
    std::string oid;
    char type;
    std::string value;
};

std::vector<Binding> setBindings() {
    const std::vector<std::pair<int, int>> integers{
        {4, 110}, {6, 300}, {8, 10}, {10, 4000}, {12, 1}, {17, 1},
        {18, 2},  {20, 0},  {21, 1}, {28, 500},  {29, 1}, {33, 5},
    };
    std::vector<Binding> once{{kPrivate + ".300.1.0", 's', "bench"}};
    for (const auto& [sub, value] : integers) {
        once.push_back(
            {kPrivate + ".300." + std::to_string(sub) + ".0", 'i', std::to_string(value)});
    }
    for (int row = 1; row <= 5; ++row) {
        once.push_back({kPrivate + ".330.1.2." + std::to_string(row), 's', "127.0.0.1"});
    }
    auto all = once;
    all.insert(all.end(), once.begin(), once.end());
    all.push_back(once.front());
    return all;
}

void* openSession(const char* peer, const char* community) {
    netsnmp_session config;
    snmp_sess_init(&config);
    config.peername = const_cast<char*>(peer);
    config.version = SNMP_VERSION_2c;
    config.community = reinterpret_cast<u_char*>(const_cast<char*>(community));
    config.community_len = std::char_traits<char>::length(community);
    config.timeout = 10000000;  // microseconds: long enough to see the whole wait
    config.retries = 0;
    return snmp_sess_open(&config);
}

void add(netsnmp_pdu* pdu, const Binding& b) {
    oid name[MAX_OID_LEN];
    size_t length = MAX_OID_LEN;
    if (read_objid(b.oid.c_str(), name, &length) != 0) {
        snmp_add_var(pdu, name, length, b.type, b.value.c_str());
    }
}

constexpr double kNoAnswerMs = 10000;

// Milliseconds one request took; the session's timeout when it got no answer.
double timed(void* session, netsnmp_pdu* pdu) {
    const auto start = Clock::now();
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(session, pdu, &response);
    if (response != nullptr) snmp_free_pdu(response);
    if (status != STAT_SUCCESS) return kNoAnswerMs;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-set-stall HOST:PORT COMMUNITY [ROUNDS]\n");
        return 2;
    }
    ::setenv("MIBS", "", 1);
    init_snmp("bench-set-stall");
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    void* setter = openSession(argv[1], argv[2]);
    void* getter = openSession(argv[1], argv[2]);
    if (setter == nullptr || getter == nullptr) {
        std::fprintf(stderr, "bench-set-stall: cannot open a session to %s\n", argv[1]);
        return 2;
    }
    const auto bindings = setBindings();
    std::atomic<bool> setting{true};
    double longestSet = 0;
    std::thread sets([&] {
        for (int i = 0; i < rounds; ++i) {
            netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
            for (const auto& b : bindings) add(pdu, b);
            longestSet = std::max(longestSet, timed(setter, pdu));
        }
        setting = false;
    });
    oid forward[MAX_OID_LEN];
    size_t forwardLength = MAX_OID_LEN;
    read_objid((kPrivate + ".300.14.0").c_str(), forward, &forwardLength);
    double longestGet = 0;
    long gets = 0;
    while (setting) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, forward, forwardLength);
        longestGet = std::max(longestGet, timed(getter, pdu));
        ++gets;
    }
    sets.join();
    std::printf("set_ms %.0f get_max_ms %.0f gets %ld\n", longestSet, longestGet, gets);
    snmp_sess_close(setter);
    snmp_sess_close(getter);
    return 0;
}
