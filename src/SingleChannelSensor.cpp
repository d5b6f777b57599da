/*
 * Runs one measurement channel. Every kPeriodMs, run reads the converter, evaluates the reading
 * against the alarm settings under engineMutex_, and posts any data or held-threshold signal to
 * emitter_, so the bus send happens off the measurement thread. Settings changes reach the engine
 * through the storeChange override, which holds engineMutex_ while the base class stores the
 * change and then re-applies offsets, PTT state or the alarm reset as needed. In this file
 * engineMutex_ is taken before the settings lock that withSettings uses.
 */
#include "SingleChannelSensor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>

#include "Logger.hpp"
#include "SensorBus.hpp"

namespace {

// Settings whose change restarts the alarm evaluation.
constexpr std::array<const char*, 10> kAlarmSettings = {
    "AlarmEnable", "AlarmMode", "PTTMode",    "ForwardMin",      "ForwardMax",
    "VSWRMin",     "VSWRMax",   "AlarmDelay", "SNMPTrapsEnable", "MinSignalThreshold"};

}  // namespace

// Delegates with a SettingsFile at settingsPath as the store.
SingleChannelSensor::SingleChannelSensor(ADCInterface* adc, const CalDataSingleChannel& calData,
                                         sdbus::IConnection& connection, std::string objectPath,
                                         std::string settingsPath, const KeyState& keyState,
                                         const Clock& clock)
    : SingleChannelSensor(adc, calData, connection, std::move(objectPath),
                          std::make_unique<pwrline::SettingsFile>(std::move(settingsPath)),
                          keyState, clock) {}

SingleChannelSensor::SingleChannelSensor(ADCInterface* adc, const CalDataSingleChannel& calData,
                                         sdbus::IConnection& connection, std::string objectPath,
                                         std::unique_ptr<pwrline::SettingsStore> store,
                                         const KeyState& keyState, const Clock& clock)
    : DbusSettingsManagerSingleChannel(connection, objectPath, calData, std::move(store)),
      DbusADCManager(connection, objectPath),
      eventCallbackBase(inputcodes::kPtt),
      BaseSensor(clock),
      converter_(adc) {
    // The record was loaded once by the manager; the engine takes its part of it from there.
    {
        // Offsets and PTT handling from the loaded record take effect before the first cycle.
        const std::lock_guard<std::mutex> lock(engineMutex_);
        applyRecordLocked();
    }
    // An empty keyState skips the initial read, leaving PTT to the first input event.
    if (keyState) {
        onPttInput(keyState(inputcodes::kKeyStateByte));
    }
    // Gains come from calData rather than from the record.
    converter_.SetForwardCal(calData.forwardGain());
    converter_.SetReflectedCal(calData.reflectedGain());
}

SingleChannelSensor::~SingleChannelSensor() {
    // Queued calls and signals still use the whole object.
    stopWorker();
    emitter_.stop();
}

void SingleChannelSensor::cycle() {
    converter_.Update();
    const Reading reading{converter_.GetForward(), converter_.GetReflected(), converter_.GetVSWR(),
                          converter_.GetLastTemperature()};
    CycleOutcome outcome;
    {
        const std::lock_guard<std::mutex> lock(engineMutex_);
        // Evaluating under engineMutex_ means no settings change can be halfway through while the
        // record and alarm state are read.
        outcome = evaluate(reading, withSettings(measurementSettingsOf));
    }
    publish(outcome);
}

void SingleChannelSensor::publish(const CycleOutcome& outcome) {
    if (outcome.publishData || outcome.publishHeld) {
        // outcome is copied into the job, so the next cycle can go on while the emission waits in
        // the queue.
        emitter_.post([this, outcome] { emit(outcome); });
    }
}

void SingleChannelSensor::emit(const CycleOutcome& outcome) {
    try {
        if (outcome.publishData) {
            const auto& d = outcome.data;
            emitDataAvailable({uint8_t{0}, d.reading.forward, d.reading.reflected, d.reading.vswr,
                               d.reading.temperature, d.forwardMin, d.forwardMax, d.vswrMin,
                               d.vswrMax, d.pttActive, d.eventBits});
        }
        if (outcome.publishHeld) {
            const auto& h = outcome.held;
            // Sign extension keeps a 32-bit time_t's value as the platform reports it.
            emitLastThresholdMeasurement(
                {h.forward, h.reflected, h.vswr, static_cast<uint64_t>(h.time)});
        }
    } catch (const sdbus::Error& e) {
        LOG_AT(error) << "SingleChannelSensor:emit failed:" << e.getMessage();
    }
    // Runs even when a send failed.
    wakeBus();
}

void SingleChannelSensor::run() {
    std::unique_lock<std::mutex> lock(runMutex_);
    while (!stopping_) {
        lock.unlock();
        cycle();
        lock.lock();
        // The wait starts after each cycle, so cycles are kPeriodMs plus the cycle's own time
        // apart; stop() ends the wait at once.
        runWake_.wait_for(lock, std::chrono::milliseconds(kPeriodMs), [this] { return stopping_; });
    }
}

void SingleChannelSensor::stop() {
    {
        const std::lock_guard<std::mutex> lock(runMutex_);
        stopping_ = true;
    }
    runWake_.notify_all();
}

void SingleChannelSensor::applyRecordLocked() {
    // All three fields come from one hold of the settings lock, so they belong to the same record.
    const auto [forward, reflected, mode] = withSettings([](const pwrline::Settings& s) {
        return std::make_tuple(s.ForwardOffset, s.ReflectedOffset, s.PTTMode);
    });
    converter_.SetForwardOffset(forward);
    converter_.SetReflectedOffset(reflected);
    applyPttInput(lastPttInput(), mode);
}

void SingleChannelSensor::storeChange(const std::string& propertyName, const Change& change) {
    const bool wholeRecord = propertyName == kWholeRecord;
    // Decided before locking; replacing the whole record counts as an alarm setting too.
    const bool alarmSetting = wholeRecord || std::find(kAlarmSettings.begin(), kAlarmSettings.end(),
                                                       propertyName) != kAlarmSettings.end();
    const std::lock_guard<std::mutex> lock(engineMutex_);
    DbusSettingsManagerSingleChannel::storeChange(propertyName, change);
    if (wholeRecord) {
        // A new whole record may bring new offsets and a new PTT mode.
        applyRecordLocked();
    }
    if (alarmSetting) {
        clearAlarms();
        // PTT input is re-applied because PTTMode may be the setting that changed.
        applyPttInput(lastPttInput(),
                      withSettings([](const pwrline::Settings& s) { return s.PTTMode; }));
    }
}

void SingleChannelSensor::onPttInput(int value) {
    pwrline::LineMode mode;
    {
        const std::lock_guard<std::mutex> lock(engineMutex_);
        mode = withSettings([](const pwrline::Settings& s) { return s.PTTMode; });
        applyPttInput(value, mode);
    }
    LOG_AT(info) << "PTT_Status_Change:_" << value;
    LOG_AT(info) << "PTT_Mode:_" << static_cast<uint32_t>(mode);
}

void SingleChannelSensor::ToggleDataSignal(const bool& signalMode) {
    const std::lock_guard<std::mutex> lock(engineMutex_);
    setDataSignal(signalMode);
}

void SingleChannelSensor::resetAlarm() {
    const std::lock_guard<std::mutex> lock(engineMutex_);
    clearAlarms();
}

void SingleChannelSensor::zeroSensor(sdbus::Result<>&& result) {
    answerLater(std::move(result), [this] {
        // converter_ takes the new offsets before the save, so when saving fails they stay in use,
        // and the record keeps them as well; the error message says so.
        converter_.Zero();
        try {
            set_zero_offsets(converter_.GetForwardOffset(), converter_.GetReflectedOffset());
        } catch (const std::runtime_error& e) {
            throw sdbus::Error(sensorbus::kErrorSettingsNotSaved,
                               "Zero offsets in effect but not saved: " + std::string(e.what()));
        }
    });
}

void SingleChannelSensor::publishNetworkReset() {
    try {
        // Sent directly on the calling thread, not through emitter_.
        emitNetworkReset();
    } catch (const sdbus::Error& e) {
        LOG_AT(error) << "SingleChannelSensor:emit failed:" << e.getMessage();
    }
    wakeBus();
}
