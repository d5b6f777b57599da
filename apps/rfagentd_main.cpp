// rfagentd: the SNMP agent of the RF power sensor.
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "AgentLog.hpp"
#include "AtomicFile.hpp"
#include "ListenPort.hpp"
#include "NetSnmp.hpp"
#include "Paths.hpp"
#include "SensorBusClient.hpp"
#include "SensorModel.hpp"
#include "SnmpEngine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The request loop runs while set; the signal handler clears it and wakes the loop.
volatile sig_atomic_t running = 1;
int wakeFd = -1;
// The loop waits at most this long for a request before its periodic work.
constexpr int kRequestWaitMs = 2000;
// An unanswered read of the sensor is tried again after this long.
constexpr auto kReadRetry = std::chrono::seconds(1);

void writeOut(const char* text, size_t length) {
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, text, length);
}

// Only async-signal-safe calls here.
void onSignal(int sig) {
    if (sig != SIGTERM && sig != SIGINT && sig != SIGSEGV) return;
    writeOut("\n", 1);
    if (sig == SIGSEGV) {
        static const char kMessage[] = "Segmentation fault, aborting.\n";
        writeOut(kMessage, sizeof kMessage - 1);
        ::_exit(1);
    }
    if (running) {
        running = 0;
        static const char kMessage[] = "User abort\n";
        writeOut(kMessage, sizeof kMessage - 1);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
}

void installSignalHandler() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGSEGV}) ::sigaction(sig, &action, nullptr);
}

// Dispatches everything the bus connection holds; false when the bus is gone.
bool drainBus(sdbus::IConnection& connection) {
    try {
        while (connection.processPendingRequest()) {
        }
        return true;
    } catch (const sdbus::Error& e) {
        snmp_log(LOG_ERR, "main: system bus lost: %s\n", e.what());
        return false;
    }
}

void loadFirmwareVersion(SensorModel& model) {
    const auto path = paths::resolvePath(paths::kFirmwareInfo);
    const auto version = readFirmwareVersion(path);
    snmp_log(LOG_INFO, "main: firmware version %s\n", version.c_str());
    model.setFirmwareVersion(version);
}

struct Agent {
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<SensorBusClient> client;
    SnmpEngine engine;
    std::unique_ptr<SensorModel> model;
    Clock::time_point lastRead{};
    bool waitingLogged = false;

    void readSensorIfNeeded() {
        if (!client->needsRead() || Clock::now() - lastRead < kReadRetry) return;
        lastRead = Clock::now();
        const bool read = client->readSensor(*model);
        // Said once per outage, not at every retry.
        if (!read && !waitingLogged) snmp_log(LOG_WARNING, "main: sensor not on the bus yet\n");
        waitingLogged = !read;
        if (read) snmp_log(LOG_INFO, "main: sensor settings read\n");
    }

    int serve() {
        bool busDue = true;
        uint64_t callsSeen = client->callsMade();
        while (running) {
            if (busDue && !drainBus(*connection)) return 1;
            readSensorIfNeeded();
            client->retryUserKeysIfDue();
            // A synchronous call (a read, or a set of a request) may leave signals queued on the
            // connection without its socket becoming readable.
            if (client->callsMade() != callsSeen) {
                if (!drainBus(*connection)) return 1;
                callsSeen = client->callsMade();
            }
            const auto poll = connection->getEventLoopPollData();
            const bool retrying = client->needsRead() || client->userKeysPending();
            const int wait = retrying ? 1000 : kRequestWaitMs;
            busDue = engine.serveOnce(poll.fd, poll.events, poll.getPollTimeout(), wakeFd, wait);
        }
        return 0;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    const uint16_t port = parseListenPort(argc > 1 ? argv[1] : nullptr);
    enableEscapedStderrLog();
    setFileWarningSink(
        [](const std::string& warning) { snmp_log(LOG_WARNING, "%s\n", warning.c_str()); });
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Agent agent;
    try {
        agent.connection = sdbus::createSystemBusConnection();
    } catch (const sdbus::Error& e) {
        snmp_log(LOG_ERR, "main: system bus not available: %s\n", e.what());
        return 1;
    }
    agent.client = std::make_unique<SensorBusClient>(*agent.connection);
    agent.model = std::make_unique<SensorModel>(agent.engine, *agent.client);
    agent.client->attach(
        *agent.model, [&](const std::vector<V3User>& users) { agent.engine.applyV3Users(users); });

    const auto stateDir = paths::resolvePath(paths::kAgentStateDir);
    std::error_code ec;
    std::filesystem::create_directories(stateDir, ec);
    if (!agent.engine.start(port, stateDir, *agent.model)) return 1;
    installSignalHandler();
    loadFirmwareVersion(*agent.model);
    agent.readSensorIfNeeded();
    agent.engine.announceStart();
    const int status = agent.serve();
    agent.engine.stop();
    return status;
}
