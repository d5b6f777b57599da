#include "SnmpEngine.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "AccessControl.hpp"
#include "AtomicFile.hpp"
#include "EntityMib.hpp"
#include "Notifier.hpp"
#include "PrivateMib.hpp"
#include "TargetTable.hpp"

namespace {

constexpr const char* kAppName = "rfagentd";
constexpr const char* kSysObjectId = "1.3.6.1.4.1.32473";
constexpr int kSysServices = 10;

// The standard groups served beside the private MIB.
constexpr const char* kStandardModules[] = {
    "system_mib",
    "sysORTable",
    "snmp_mib",
    "vacm_vars",
    "vacm_context",
    "usmUser",
    "usmStats",
    "snmpEngine",
    "snmpMPDStats",
    "snmpTargetAddrEntry",
    "snmpTargetParamsEntry",
    "target_counters",
    "snmpNotifyTable",
    "snmpNotifyFilterProfileTable",
    "snmpNotifyFilterTable",
    "notification_log",
};

// The host's /etc/snmp must not change the agent: the library reads configuration only from the
// agent's own state directory, loads no MIB files, and persists there.
void isolateFromHostConfiguration(const std::string& stateDir) {
    ::setenv("SNMPCONFPATH", stateDir.c_str(), 1);
    ::setenv("SNMP_PERSISTENT_DIR", stateDir.c_str(), 1);
    ::setenv("MIBS", "", 1);
    ::setenv("MIBDIRS", stateDir.c_str(), 1);
    set_persistent_directory(stateDir.c_str());
    set_configuration_directory(stateDir.c_str());
}

void configureLibrary(uint16_t port) {
    // Role 0 is the master agent (1 would be an AgentX subagent).
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID,
                           NETSNMP_DS_AGENT_DONT_LOG_TCPWRAPPERS_CONNECTS, 1);
    const std::string endpoint = "udp:0.0.0.0:" + std::to_string(port);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS, endpoint.c_str());
}

// The system group as the device presents itself; contact, name and location stay empty.
void configureSystemGroup() {
    const std::string descr =
        std::string("sysdescr Net-SNMPv") + netsnmp_get_version() + " Talvik 7120e Agent";
    const std::string lines[] = {descr,
                                 std::string("sysobjectid ") + kSysObjectId,
                                 "sysservices " + std::to_string(kSysServices),
                                 "syscontact",
                                 "sysname",
                                 "syslocation"};
    for (const auto& line : lines) {
        // The parser edits the line in place and may look past a bare token's end.
        std::vector<char> buffer(line.size() + 64, '\0');
        line.copy(buffer.data(), line.size());
        netsnmp_config(buffer.data());
    }
}

// Runs after every reading of the configuration: init_snmp has just dropped whatever access
// control there was, so the agent's own takes its place (none until the sensor has been read).
int afterConfigRead(int, int, void*, void*) {
    configureSystemGroup();
    snmpaccess::installNone();
    return SNMPERR_SUCCESS;
}

// The engine ID and its boot counter, in a file of their own replaced atomically: the library
// rewrites its persistent file in place, so a kill during that write could lose the counter.
constexpr const char* kEngineStateFile = "engineBoots";

}  // namespace

SnmpEngine::SnmpEngine() : notifier_(std::make_unique<Notifier>()) {}

SnmpEngine::~SnmpEngine() { stop(); }

bool SnmpEngine::start(uint16_t port, const std::string& stateDir, SensorModel& model) {
    model_ = &model;
    isolateFromHostConfiguration(stateDir);
    configureLibrary(port);
    SOCK_STARTUP;
    std::optional<EngineState> engine;
    try {
        engine = EngineState::load(stateDir + "/" + kEngineStateFile);
    } catch (const std::system_error& e) {
        snmp_log(LOG_ERR, "main: no engine ID: %s\n", e.what());
        return false;
    }
    const auto& id = engine->identity.engineId;
    set_exact_engineID(id.data(), id.size());
    init_agent(kAppName);
    for (const char* module : kStandardModules) add_to_init_list(const_cast<char*>(module));
    init_mib_modules();
    registerPrivateMib(model);
    registerTargetTable(model);
    entity_ = std::make_unique<EntityMib>(model);
    // Before the library's own checks, which would warn about an agent without access control.
    netsnmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG,
                              afterConfigRead, nullptr, NETSNMP_CALLBACK_HIGHEST_PRIORITY);
    init_snmp(kAppName);
    started_ = true;
    const int status = init_master_agent();
    if (status != 0) {
        snmp_log(LOG_ERR, "main: SNMP port init failed %d %s\n", status, std::strerror(errno));
        // A start that never served is no boot: the library's store at shutdown must not count it.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        return false;
    }
    snmp_log(LOG_INFO, "main: SNMP listen port %u\n", port);
    return advanceBootCounter(*engine);
}

// Only once the port is open: the advanced counter is stored before the agent answers, so a
// crash cannot make the next start reuse it, and the file holds the old or the new count.
bool SnmpEngine::advanceBootCounter(const EngineState& engine) {
    if (!engine.save()) return false;
    const long boots = engine.identity.boots;
    // The library's own setter: the counter it read plus one.
    std::string previous = std::to_string(boots - 1);
    engineBoots_conf("engineBoots", previous.data());
    // The library answers SNMPv3 reports from its timing cache, filled when the configuration was
    // read: without this a counter above the library's own file would be checked but not
    // reported, and every SNMPv3 request would fail as not in the time window.
    std::array<u_char, USM_MAX_ID_LENGTH> engineId{};
    const size_t length = snmpv3_get_engineID(engineId.data(), engineId.size());
    set_enginetime(engineId.data(), length, snmpv3_local_snmpEngineBoots(),
                   snmpv3_local_snmpEngineTime(), TRUE);
    return true;
}

void SnmpEngine::announceStart() {
    if (!notifier_->hasDestinations()) {
        trapAddresses_ = {Notifier::kDefaultDestination};
        trapCommunity_ = "qwzmtr";
        configureNotifications();
    }
    notifier_->sendColdStart();
}

bool SnmpEngine::serveOnce(int busFd, short busEvents, int busTimeoutMs, int wakeFd,
                           int timeoutMs) {
    // A set whose writes the last bus dispatch completed is answered before any wait.
    netsnmp_check_outstanding_agent_requests();
    if (entity_) entity_->refresh();
    int numfds = 0;
    int block = 0;
    netsnmp_large_fd_set readfds;
    netsnmp_large_fd_set_init(&readfds, FD_SETSIZE);
    struct timeval tv {
        timeoutMs / 1000, (timeoutMs % 1000) * 1000
    };
    snmp_select_info2(&numfds, &readfds, &tv, &block);
    // The bus, the wake-up and the library's sockets (a handful: the listener and one per
    // notification destination).
    std::array<pollfd, 64> fds{};
    fds[0] = {busFd, busEvents, 0};
    fds[1] = {wakeFd, POLLIN, 0};
    size_t used = 2;
    for (int fd = 0; fd < numfds && used < fds.size(); ++fd) {
        if (NETSNMP_LARGE_FD_ISSET(fd, &readfds)) fds[used++] = {fd, POLLIN, 0};
    }
    // Without pending library timeouts the library leaves the wait to us.
    long waitMs = block ? timeoutMs : tv.tv_sec * 1000L + (tv.tv_usec + 999) / 1000;
    if (busTimeoutMs >= 0 && busTimeoutMs < waitMs) waitMs = busTimeoutMs;
    const int count = ::poll(fds.data(), used, static_cast<int>(waitMs));
    if (count > 0) {
        NETSNMP_LARGE_FD_ZERO(&readfds);
        for (size_t i = 2; i < used; ++i) {
            if (fds[i].revents != 0) NETSNMP_LARGE_FD_SET(fds[i].fd, &readfds);
        }
        snmp_read2(&readfds);
    } else if (count == 0) {
        snmp_timeout();
    }
    netsnmp_large_fd_set_cleanup(&readfds);
    run_alarms();
    if (notifier_) notifier_->flushInforms();
    netsnmp_check_outstanding_agent_requests();
    return count <= 0 || fds[0].revents != 0;
}

void SnmpEngine::stop() {
    if (!started_) return;
    started_ = false;
    notifier_.reset();
    snmp_shutdown(kAppName);
    SOCK_CLEANUP;
}

void SnmpEngine::applyCommunities(const Communities& communities) {
    communities_ = communities;
    installAccess();
}

void SnmpEngine::applyV3Users(const std::vector<V3User>& users) {
    const V3User* before = usm_.find(notifyUser_);
    const std::optional<V3User> notifier = before ? std::optional<V3User>(*before) : std::nullopt;
    usm_.apply(users);
    if (communities_) installAccess();
    // Only a change of the inform user reopens the destinations (and drops informs in flight).
    const V3User* after = usm_.find(notifyUser_);
    if (notifier.has_value() != (after != nullptr) ||
        (after != nullptr && !(*after == *notifier))) {
        configureNotifications();
    }
}

void SnmpEngine::installAccess() { snmpaccess::install(*communities_, usm_.users()); }

void SnmpEngine::applyNotifyUser(const std::string& user) {
    notifyUser_ = user;
    configureNotifications();
}

void SnmpEngine::applyTrapTargets(const std::vector<std::string>& addresses,
                                  const std::string& trapCommunity) {
    if (model_ != nullptr) {
        for (const size_t entry : model_->managerAddresses().unusable()) {
            snmp_log(LOG_WARNING,
                     "notification: manager address %zu is not a numeric IPv4 address, "
                     "ignored\n",
                     entry);
        }
    }
    trapAddresses_ = addresses;
    trapCommunity_ = trapCommunity;
    configureNotifications();
}

void SnmpEngine::configureNotifications() {
    // Informs when the notify user exists; the traps of old otherwise.
    notifier_->setDestinations(trapAddresses_, trapCommunity_,
                               notifyUser_.empty() ? nullptr : usm_.find(notifyUser_));
}

void SnmpEngine::sendNotification(int eventCode) {
    if (model_ != nullptr) notifier_->sendAlarm(eventCode, *model_);
}
