// bench-snmp: throughput of sequential gets and the time of a bulk walk against an SNMP agent.
//   usage: bench-snmp HOST:PORT COMMUNITY GET_OID WALK_OID [SECONDS]
//   or:    bench-snmp HOST:PORT v3 USER AUTH AUTHPASS PRIV PRIVPASS GET_OID WALK_OID [SECONDS]
//          (authPriv; AUTH and PRIV as Net-SNMP's tools name them, e.g. SHA-256 and AES)
// Prints "gets/s <n>" and "walk_ms <median of 20 walks> objects <n>".
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Turns dotted text into an OID without loading any MIB, since main empties MIBS first. The buffer
// starts at MAX_OID_LEN and is cut to the length that read_objid writes back. When read_objid
// rejects the text, it returns an empty vector, which main reports as a bad OID.
std::vector<oid> parse(const char* text) {
    std::vector<oid> name(MAX_OID_LEN);
    size_t length = name.size();
    if (read_objid(text, name.data(), &length) == 0) return {};
    name.resize(length);
    return name;
}

// Sends one request with a single null-valued binding and waits for the answer. The caller frees
// the returned PDU; nullptr means a timeout or other failure. For GETBULK, non_repeaters 0 and
// max_repetitions 50 ask for up to 50 successors of the one OID in a single round trip.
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

// Counts only answered gets. A failed get still uses up its whole 1 s timeout, so timeouts lower
// the rate. The divisor is the time measured after the loop, not `seconds`, because the last
// request can end after the deadline. Example: 4000 answers in 5.02 s gives about 797.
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
    // `next` is the OID that the following bulk request starts after. It moves to the last
    // in-subtree name that each response returned.
    std::vector<oid> next = root;
    int objects = 0;
    for (;;) {
        netsnmp_pdu* r = request(s, SNMP_MSG_GETBULK, next);
        if (r == nullptr) return objects;
        bool inside = false;
        // A binding is inside when its name is longer than the root, starts with the root's arcs
        // and is not endOfMibView. Example: with root .1.3.6.1.2.1.2, .1.3.6.1.2.1.2.2.1.1.1 is
        // inside and .1.3.6.1.2.1.3.1 is not. The first outside binding ends the walk. A response
        // with no bindings leaves `inside` false and ends it too.
        for (auto* v = r->variables; v != nullptr; v = v->next_variable) {
            inside = v->name_length > root.size() &&
                     std::equal(root.begin(), root.end(), v->name) && v->type != SNMP_ENDOFMIBVIEW;
            if (!inside) break;
            ++objects;
            next.assign(v->name, v->name + v->name_length);
        }
        snmp_free_pdu(r);
        if (!inside) return objects;
    }
}

// An authPriv session of `user`, its keys derived from the passphrases as a manager does.
bool configureV3(netsnmp_session& config, char* user, const char* auth, const char* authPass,
                 const char* priv, const char* privPass) {
    // Replaces the v2c settings that main already filled in. The security name points into argv
    // and is not copied.
    config.version = SNMP_VERSION_3;
    config.securityName = user;
    config.securityNameLen = std::char_traits<char>::length(user);
    config.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    // Both lookups map names such as SHA-256 or AES to Net-SNMP type numbers. A negative result
    // means the name is unknown, and main reports that as "unknown protocol".
    const int authType = usm_lookup_auth_type(auth);
    const int privType = usm_lookup_priv_type(priv);
    if (authType < 0 || privType < 0) return false;
    config.securityAuthProto = sc_get_auth_oid(authType, &config.securityAuthProtoLen);
    config.securityPrivProto = sc_get_priv_oid(privType, &config.securityPrivProtoLen);
    config.securityAuthKeyLen = USM_AUTH_KU_LEN;
    config.securityPrivKeyLen = USM_PRIV_KU_LEN;
    // Both keys are derived with the authentication protocol's hash; the privacy protocol only
    // selects the cipher. Each key length goes in as the buffer size and comes back as the length
    // written.
    return generate_Ku(config.securityAuthProto, config.securityAuthProtoLen,
                       reinterpret_cast<const u_char*>(authPass), std::strlen(authPass),
                       config.securityAuthKey, &config.securityAuthKeyLen) == SNMPERR_SUCCESS &&
           generate_Ku(config.securityAuthProto, config.securityAuthProtoLen,
                       reinterpret_cast<const u_char*>(privPass), std::strlen(privPass),
                       config.securityPrivKey, &config.securityPrivKeyLen) == SNMPERR_SUCCESS;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A COMMUNITY argument of exactly "v3" selects the v3 form. In that form HOST through PRIVPASS
    // fill argv[1..7], so GET_OID is argv[8]; in the v2c form it is argv[3].
    const bool v3 = argc > 2 && std::string(argv[2]) == "v3";
    const int first = v3 ? 8 : 3;  // the GET_OID argument
    if (argc < first + 2) {
        std::fprintf(stderr,
                     "usage: bench-snmp HOST:PORT COMMUNITY GET_OID WALK_OID [SECONDS]\n"
                     "       bench-snmp HOST:PORT v3 USER AUTH AUTHPASS PRIV PRIVPASS GET_OID "
                     "WALK_OID [SECONDS]\n");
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
    if (v3 && !configureV3(config, argv[3], argv[4], argv[5], argv[6], argv[7])) {
        std::fprintf(stderr, "bench-snmp: unknown protocol\n");
        return 2;
    }
    // A 1 s timeout with no retries means a lost packet counts as a failed get or ends a walk
    // early; it is never resent.
    config.timeout = 1000000;
    config.retries = 0;
    netsnmp_session* s = snmp_open(&config);
    const auto getOid = parse(argv[first]);
    const auto walkOid = parse(argv[first + 1]);
    if (s == nullptr || getOid.empty() || walkOid.empty()) {
        std::fprintf(stderr, "bench-snmp: bad target or OID\n");
        return 2;
    }
    const double seconds = argc > first + 2 ? std::stod(argv[first + 2]) : 5.0;
    std::printf("gets/s %.0f\n", getsPerSecond(s, getOid, seconds));
    std::vector<double> times;
    int objects = 0;
    // Twenty walks are timed. The printed object count comes from the last walk only.
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        objects = walk(s, walkOid);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Prints the upper median: for 20 sorted times, index 10 is the 11th.
    std::printf("walk_ms %.2f objects %d\n", times[times.size() / 2], objects);
    snmp_close(s);
    return 0;
}
