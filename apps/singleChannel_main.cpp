// rfprobed: the measurement program of the RF power sensor.
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ADCReader.hpp"
#include "AtomicFile.hpp"
#include "BusLoop.hpp"
#include "CalDataSingleChannel.hpp"
#include "IOReader.hpp"
#include "InputEventListener.hpp"
#include "Logger.hpp"
#include "NetReset.hpp"
#include "Paths.hpp"
#include "SensorBus.hpp"
#include "SingleChannelSensor.hpp"

namespace {

using paths::resolvePath;

// SIGTERM and SIGINT are taken by a watcher thread with sigwait, so they must be blocked in
// every thread, which inherit the mask from here.
sigset_t blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// Logs which start-up step failed and gives the exit status.
int startupFailed(const char* step, const std::exception& e) {
    LOG_AT(fatal) << "Startup:" << step << ":" << e.what();
    return EXIT_FAILURE;
}

struct Service {
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<ADCReader> adc;
    std::shared_ptr<SingleChannelSensor> sensor;
    std::unique_ptr<BusLoop> loop;
    std::thread busThread;
    std::thread measurementThread;
    std::atomic<int> exitCode{EXIT_SUCCESS};

    void startThreads() {
        busThread = std::thread([this] {
            if (!loop->run()) {
                // The service manager restarts us; wake the watcher so everything stops cleanly.
                exitCode = EXIT_FAILURE;
                ::kill(::getpid(), SIGTERM);
            }
        });
        measurementThread = std::thread([sensor = sensor] { sensor->run(); });
    }
    void stopThreads() {
        sensor->stop();
        loop->stop();
        measurementThread.join();
        busThread.join();
    }
};

std::shared_ptr<SingleChannelSensor> buildSensor(Service& s, const CalDataSingleChannel& cal,
                                                 const Clock& clock) {
    s.adc = std::make_unique<ADCReader>(resolvePath(paths::kAdcTemperature),
                                        resolvePath(paths::kAdcForward),
                                        resolvePath(paths::kAdcReflected));
    IOReader keys(resolvePath(paths::kInputDevice));
    auto sensor = std::make_shared<SingleChannelSensor>(
        s.adc.get(), cal, *s.connection, sensorbus::kObjectPath, resolvePath(paths::kSettings),
        [&keys](uint8_t index) { return keys.getValue(index); }, clock);
    return sensor;
}

std::shared_ptr<netReset::NetReset> buildNetReset(
    const std::shared_ptr<SingleChannelSensor>& sensor) {
    const std::string factorySettings = resolvePath(paths::kFactorySettings);
    removeStaleTemporaries(resolvePath(paths::kNetworkUnit));
    return std::make_shared<netReset::NetReset>(
        resolvePath(paths::kNetworkUnit), resolvePath(paths::kNetworkUnitDefault),
        [sensor, factorySettings] { sensor->restore_factory_settings(factorySettings); },
        [sensor] { sensor->publishNetworkReset(); }, netReset::devicePlatform());
}

// Runs the input loop on this thread until a stop signal; a watcher thread takes the signal and
// stops every loop. A lost input device leaves measurement and the bus service running.
int serve(Service& s, const sigset_t& stopSignals) {
    std::mutex mutex;
    bool stopping = false;                  // guarded by mutex
    InputEventListener* running = nullptr;  // guarded by mutex
    std::thread watcher([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        LOG_AT(info) << "Stopping on signal " << signal;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            if (running != nullptr) running->stop();
        }
        s.stopThreads();
    });
    std::shared_ptr<netReset::NetReset> reset;
    std::optional<InputEventListener> listener;
    try {
        reset = buildNetReset(s.sensor);
        listener.emplace(resolvePath(paths::kInputDevice), EventCallbacks{s.sensor, reset});
    } catch (const std::exception& e) {
        s.exitCode = startupFailed("input", e);
        ::kill(::getpid(), SIGTERM);
        watcher.join();
        return s.exitCode;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        running = stopping ? nullptr : &*listener;
    }
    if (running != nullptr) {
        listener->run();
    }
    watcher.join();
    return s.exitCode;
}

}  // namespace

int main(int argc, char* argv[]) {
    Logger logger;
    logger.initConsoleSink(false);
    logger.initFileSink(resolvePath(paths::kLogFile));
    const LogLevelOption option(argc, argv);
    LOG_AT(info) << "Begin";
    LOG_AT(info) << "Log_Level:" << option.levelName;
    logger.setLevel(option.level);
    const sigset_t stopSignals = blockStopSignals();

    JsonFileReader calSource(resolvePath(paths::kCalibration));
    const CalDataSingleChannel cal(calSource);
    static const SystemClock clock;
    Service s;
    try {
        s.connection = sdbus::createSystemBusConnection();
    } catch (const std::exception& e) {
        return startupFailed("system bus", e);
    }
    try {
        s.sensor = buildSensor(s, cal, clock);
        s.loop = std::make_unique<BusLoop>(*s.connection);
        s.sensor->setWakeHook([loop = s.loop.get()] { loop->wake(); });
        // Requested last, so no call reaches a half-built service.
        s.connection->requestName(sensorbus::kServiceName);
    } catch (const std::exception& e) {
        return startupFailed("bus service", e);
    }
    s.startThreads();
    return serve(s, stopSignals);
}
