#include "SingleChannelSensor.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "Logger.hpp"
#include "SensorBus.hpp"

namespace {

// Settings whose change restarts the alarm evaluation.
constexpr std::array<const char*, 10> kAlarmSettings = {
    "AlarmEnable", "AlarmMode", "PTTMode",    "ForwardMin",      "ForwardMax",
    "VSWRMin",     "VSWRMax",   "AlarmDelay", "SNMPTrapsEnable", "MinSignalThreshold"};

}  // namespace

SingleChannelSensor::SingleChannelSensor(ADCInterface* adc, const CalDataSingleChannel& calData,
                                         sdbus::IConnection& connection, std::string objectPath,
                                         std::string settingsPath, const KeyState& keyState,
                                         const Clock& clock)
    : DbusSettingsManagerSingleChannel(connection, objectPath, calData, std::move(settingsPath)),
      DbusADCManager(connection, objectPath),
      eventCallbackBase(inputcodes::kPtt),
      BaseSensor(clock),
      converter_(adc) {
    read_user_settings();
    if (keyState) {
        onPttInput(keyState(inputcodes::kKeyStateByte));
    }
    converter_.SetForwardCal(calData.forwardGain());
    converter_.SetReflectedCal(calData.reflectedGain());
}

void SingleChannelSensor::cycle() {
    converter_.Update();
    const Reading reading{converter_.GetForward(), converter_.GetReflected(), converter_.GetVSWR(),
                          converter_.GetLastTemperature()};
    const auto settings = withSettings(measurementSettingsOf);
    CycleOutcome outcome;
    {
        const std::lock_guard<std::mutex> lock(engineMutex_);
        outcome = evaluate(reading, settings);
    }
    publish(outcome);
}

void SingleChannelSensor::publish(const CycleOutcome& outcome) {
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
    wakeBus();
}

void SingleChannelSensor::run() {
    std::unique_lock<std::mutex> lock(runMutex_);
    while (!stopping_) {
        lock.unlock();
        cycle();
        lock.lock();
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

void SingleChannelSensor::read_user_settings() {
    const auto content = readSettingsFile();
    applySettingsFile(content);
    if (content.status == pwrline::SettingsFile::Status::Absent) {
        return;
    }
    const auto [forward, reflected] = withSettings([](const pwrline::Settings& s) {
        return std::make_pair(s.ForwardOffset, s.ReflectedOffset);
    });
    converter_.SetForwardOffset(forward);
    converter_.SetReflectedOffset(reflected);
    int last = 0;
    {
        const std::lock_guard<std::mutex> lock(engineMutex_);
        last = lastPttInput();
    }
    onPttInput(last);
}

void SingleChannelSensor::setting_changed(const std::string& propertyName) {
    try {
        DbusSettingsManagerSingleChannel::setting_changed(propertyName);
    } catch (...) {
        // The new value is in effect even when it could not be saved.
        restartAlarms(propertyName);
        throw;
    }
    restartAlarms(propertyName);
}

void SingleChannelSensor::restartAlarms(const std::string& propertyName) {
    if (std::find(kAlarmSettings.begin(), kAlarmSettings.end(), propertyName) ==
        kAlarmSettings.end()) {
        return;
    }
    int last = 0;
    {
        const std::lock_guard<std::mutex> lock(engineMutex_);
        clearAlarms();
        last = lastPttInput();
    }
    onPttInput(last);
}

void SingleChannelSensor::onPttInput(int value) {
    const auto mode = withSettings([](const pwrline::Settings& s) { return s.PTTMode; });
    LOG_AT(info) << "PTT_Status_Change:_" << value;
    LOG_AT(info) << "PTT_Mode:_" << static_cast<uint32_t>(mode);
    const std::lock_guard<std::mutex> lock(engineMutex_);
    applyPttInput(value, mode);
}

void SingleChannelSensor::ToggleDataSignal(const bool& signalMode) {
    const std::lock_guard<std::mutex> lock(engineMutex_);
    setDataSignal(signalMode);
}

void SingleChannelSensor::resetAlarm() {
    const std::lock_guard<std::mutex> lock(engineMutex_);
    clearAlarms();
}

void SingleChannelSensor::zeroSensor() {
    converter_.Zero();
    try {
        set_zero_offsets(converter_.GetForwardOffset(), converter_.GetReflectedOffset());
    } catch (const std::runtime_error& e) {
        throw sdbus::Error(sensorbus::kErrorSettingsNotSaved,
                           "Zero offsets in effect but not saved: " + std::string(e.what()));
    }
}

void SingleChannelSensor::publishNetworkReset() {
    try {
        emitNetworkReset();
    } catch (const sdbus::Error& e) {
        LOG_AT(error) << "SingleChannelSensor:emit failed:" << e.getMessage();
    }
    wakeBus();
}
