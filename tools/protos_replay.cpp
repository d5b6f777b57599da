// protos-replay: replays hostile SNMP requests (one raw UDP payload per file, e.g. the PROTOS
// c06-snmpv1 suites) against an agent; after every one the agent must answer a valid get in time.
//   usage: protos-replay [--stride N] [--limit N] [--passes N] [--pid PID] [--deadline-ms MS]
//                        [--community C] [--oid OID] HOST:PORT CASE_DIR...
// The files of each CASE_DIR are sent in name order: every STRIDE-th one (the first included),
// at most LIMIT of each directory. A get that misses the deadline (default 100 ms) is checked by
// sending the case again, up to twice: a scheduling stall of a busy machine delays one answer, a
// case that stalls the agent delays every one. An agent that answers no get within 5 s has
// crashed or hung: the replay stops there.
// Prints the agent's figures at the start, then per pass the cases sent, the unanswered ones (late
// every time, or no answer at all), the late ones (in time when sent again), and with --pid the
// agent's RSS (KiB) and open descriptors. Exits 1 on any unanswered case, or when from the second
// to the third pass (and later passes) RSS grew more than 256 KiB or any descriptor was added; 2 on
// bad usage.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Heap and page-cache noise of an agent serving the same load twice; even the smallest
// allocation leaked once per case of the full suites is above it.
constexpr long kRssNoiseKib = 256;
constexpr int kFailuresShown = 20;
// How often a case that missed the deadline is sent again, and how long the agent may take to
// answer at all before it counts as hung.
constexpr int kRetries = 2;
constexpr long kRecoveryUs = 5000000;

struct Options {
    size_t stride = 1;
    size_t limit = SIZE_MAX;
    int passes = 1;
    long pid = 0;
    long deadlineMs = 100;
    std::string community = "public";
    std::string oid = ".1.3.6.1.2.1.1.3.0";
    std::string target;
    std::vector<std::string> dirs;
};

struct Case {
    std::string name;
    std::string payload;
};

// The two ways to the agent: the hostile payloads on a plain UDP socket, the gets on a session.
struct Target {
    int hostile;
    netsnmp_session* session;
    std::vector<oid> name;
    long deadlineUs;
};

// Gone: not even a get on its own is answered any more (crashed or hung).
enum class Outcome { InTime, Late, Unanswered, Gone };

struct PassResult {
    int unanswered = 0;
    int late = 0;
    bool gone = false;
};

struct Sample {
    long rssKib = -1;
    long fds = -1;
};

bool parseOptions(int argc, char* argv[], Options& o) {
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--stride") {
            o.stride = std::max(1ul, std::stoul(value));
        } else if (flag == "--limit") {
            o.limit = std::stoul(value);
        } else if (flag == "--passes") {
            o.passes = std::stoi(value);
        } else if (flag == "--pid") {
            o.pid = std::stol(value);
        } else if (flag == "--deadline-ms") {
            o.deadlineMs = std::stol(value);
        } else if (flag == "--community") {
            o.community = value;
        } else if (flag == "--oid") {
            o.oid = value;
        } else {
            return false;
        }
    }
    if (i + 2 > argc) return false;
    o.target = argv[i++];
    o.dirs.assign(argv + i, argv + argc);
    return true;
}

std::vector<Case> loadCases(const Options& o) {
    std::vector<Case> cases;
    for (const auto& dir : o.dirs) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (size_t i = 0, taken = 0; i < files.size() && taken < o.limit; i += o.stride, ++taken) {
            std::ifstream in(files[i], std::ios::binary);
            cases.push_back({files[i].string(), {std::istreambuf_iterator<char>(in), {}}});
        }
    }
    return cases;
}

// A UDP socket connected to HOST:PORT, for the hostile payloads; -1 on failure.
int connectUdp(const std::string& target) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string host = target.substr(0, colon);
    const std::string port = target.substr(colon + 1);
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = ::socket(found->ai_family, found->ai_socktype, 0);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

// Throws away whatever the agent answered to the hostile payloads.
void drain(int fd) {
    char buffer[65536];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
    }
}

netsnmp_session* openSession(const Options& o) {
    netsnmp_session config;
    snmp_sess_init(&config);
    config.peername = const_cast<char*>(o.target.c_str());
    config.version = SNMP_VERSION_2c;
    config.community = reinterpret_cast<u_char*>(const_cast<char*>(o.community.c_str()));
    config.community_len = o.community.size();
    config.retries = 0;
    return snmp_open(&config);
}

// A get with a fresh request id, answered within `timeoutUs` with the object's value.
bool answers(const Target& t, long timeoutUs) {
    t.session->timeout = timeoutUs;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(pdu, t.name.data(), t.name.size());
    netsnmp_pdu* response = nullptr;
    const bool ok = snmp_synch_response(t.session, pdu, &response) == STAT_SUCCESS &&
                    response->errstat == SNMP_ERR_NOERROR && response->variables != nullptr &&
                    response->variables->type != SNMP_NOSUCHOBJECT &&
                    response->variables->type != SNMP_NOSUCHINSTANCE;
    if (response != nullptr) snmp_free_pdu(response);
    return ok;
}

bool sendAndAsk(const Case& c, const Target& t) {
    [[maybe_unused]] const ssize_t n = ::send(t.hostile, c.payload.data(), c.payload.size(), 0);
    const bool ok = answers(t, t.deadlineUs);
    drain(t.hostile);
    return ok;
}

Outcome replayCase(const Case& c, const Target& t) {
    if (sendAndAsk(c, t)) return Outcome::InTime;
    for (int i = 0; i < kRetries; ++i) {
        if (!answers(t, kRecoveryUs)) return Outcome::Gone;
        if (sendAndAsk(c, t)) return Outcome::Late;
    }
    return Outcome::Unanswered;
}

long statusField(long pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (in >> word) {
        if (word == field) {
            long value = -1;
            in >> value;
            return value;
        }
    }
    return -1;
}

Sample sample(long pid) {
    if (pid <= 0) return {};
    std::error_code ec;
    fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
    if (ec) return {};
    return {statusField(pid, "VmRSS:"), std::distance(fds, fs::directory_iterator{})};
}

PassResult replay(const std::vector<Case>& cases, const Target& t, int& shown) {
    PassResult result;
    for (const auto& c : cases) {
        const Outcome outcome = replayCase(c, t);
        if (outcome == Outcome::Late) ++result.late;
        if (outcome == Outcome::InTime || outcome == Outcome::Late) continue;
        ++result.unanswered;
        if (shown++ < kFailuresShown) std::printf("no answer after %s\n", c.name.c_str());
        if (outcome == Outcome::Gone) {
            std::printf("the agent answers nothing any more; replay stopped\n");
            result.gone = true;
            break;
        }
    }
    return result;
}

bool grew(const Sample& before, const Sample& after) {
    return after.rssKib - before.rssKib > kRssNoiseKib || after.fds > before.fds;
}

void usage() {
    std::fprintf(stderr,
                 "usage: protos-replay [--stride N] [--limit N] [--passes N] [--pid PID]\n"
                 "                     [--deadline-ms MS] [--community C] [--oid OID]\n"
                 "                     HOST:PORT CASE_DIR...\n");
}

// The session and socket to the agent, or false when the target or the OID cannot be used.
bool openTarget(const Options& o, Target& t) {
    t.name.resize(MAX_OID_LEN);
    size_t length = t.name.size();
    const bool oidOk = read_objid(o.oid.c_str(), t.name.data(), &length) != 0;
    t.name.resize(length);
    t.hostile = connectUdp(o.target);
    t.session = openSession(o);
    t.deadlineUs = o.deadlineMs * 1000;
    return oidOk && t.hostile >= 0 && t.session != nullptr;
}

// Every pass over the cases, with its figures; true when all passed.
bool runPasses(const Options& o, const std::vector<Case>& cases, const Target& t) {
    bool ok = true;
    int shown = 0;
    std::vector<Sample> samples;
    const Sample start = sample(o.pid);
    std::printf("start: rss_kib %ld, fds %ld\n", start.rssKib, start.fds);
    for (int pass = 1; pass <= o.passes; ++pass) {
        const PassResult r = replay(cases, t, shown);
        samples.push_back(sample(o.pid));
        std::printf("pass %d: cases %zu, unanswered %d, late %d, rss_kib %ld, fds %ld\n", pass,
                    cases.size(), r.unanswered, r.late, samples.back().rssKib, samples.back().fds);
        std::fflush(stdout);
        ok = ok && r.unanswered == 0 && (o.pid <= 0 || samples.back().fds >= 0);
        if (r.gone) break;
        if (pass >= 3 && grew(samples[pass - 2], samples.back())) {
            std::printf("growth from pass %d to pass %d\n", pass - 1, pass);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    Options o;
    std::vector<Case> cases;
    try {
        if (!parseOptions(argc, argv, o)) return usage(), 2;
        cases = loadCases(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "protos-replay: %s\n", e.what());
        return usage(), 2;
    }
    ::setenv("MIBS", "", 1);
    init_snmp("protos-replay");
    Target t{};
    if (!openTarget(o, t)) {
        std::fprintf(stderr, "protos-replay: bad target or OID\n");
        return 2;
    }
    const bool ok = runPasses(o, cases, t);
    snmp_close(t.session);
    ::close(t.hostile);
    return ok ? 0 : 1;
}
