// bench-snmp: throughput of sequential gets and the time of a bulk walk against an SNMP agent.
//   usage: bench-snmp HOST:PORT COMMUNITY GET_OID WALK_OID [SECONDS]
// Prints "gets/s <n>" and "walk_ms <median of 20 walks> objects <n>".
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<oid> parse(const char* text) {
    std::vector<oid> name(MAX_OID_LEN);
    size_t length = name.size();
    if (read_objid(text, name.data(), &length) == 0) return {};
    name.resize(length);
    return name;
}

netsnmp_pdu* request(netsnmp_session* s, int type, const std::vector<oid>& name) {
    netsnmp_pdu* pdu = snmp_pdu_create(type);
    if (type == SNMP_MSG_GETBULK) {
        pdu->non_repeaters = 0;
        pdu->max_repetitions = 50;
    }
    snmp_add_null_var(pdu, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    if (snmp_synch_response(s, pdu, &response) != STAT_SUCCESS) return nullptr;
    return response;
}

double getsPerSecond(netsnmp_session* s, const std::vector<oid>& name, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    long count = 0;
    while (Clock::now() < end) {
        if (netsnmp_pdu* r = request(s, SNMP_MSG_GET, name)) {
            snmp_free_pdu(r);
            ++count;
        }
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// One bulk walk of the subtree; returns the number of objects seen.
int walk(netsnmp_session* s, const std::vector<oid>& root) {
    std::vector<oid> next = root;
    int objects = 0;
    for (;;) {
        netsnmp_pdu* r = request(s, SNMP_MSG_GETBULK, next);
        if (r == nullptr) return objects;
        bool inside = false;
        for (auto* v = r->variables; v != nullptr; v = v->next_variable) {
            inside = v->name_length > root.size() &&
                     std::equal(root.begin(), root.end(), v->name) &&
                     v->type != SNMP_ENDOFMIBVIEW;
            if (!inside) break;
            ++objects;
            next.assign(v->name, v->name + v->name_length);
        }
        snmp_free_pdu(r);
        if (!inside) return objects;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench-snmp HOST:PORT COMMUNITY GET_OID WALK_OID [SECONDS]\n");
        return 2;
    }
    ::setenv("MIBS", "", 1);
    init_snmp("bench-snmp");
    netsnmp_session config;
    snmp_sess_init(&config);
    config.peername = argv[1];
    config.version = SNMP_VERSION_2c;
    config.community = reinterpret_cast<u_char*>(argv[2]);
    config.community_len = std::char_traits<char>::length(argv[2]);
    config.timeout = 1000000;
    config.retries = 0;
    netsnmp_session* s = snmp_open(&config);
    const auto getOid = parse(argv[3]);
    const auto walkOid = parse(argv[4]);
    if (s == nullptr || getOid.empty() || walkOid.empty()) {
        std::fprintf(stderr, "bench-snmp: bad target or OID\n");
        return 2;
    }
    std::printf("gets/s %.0f\n", getsPerSecond(s, getOid, argc > 5 ? std::stod(argv[5]) : 5.0));
    std::vector<double> times;
    int objects = 0;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        objects = walk(s, walkOid);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("walk_ms %.2f objects %d\n", times[times.size() / 2], objects);
    snmp_close(s);
    return 0;
}
