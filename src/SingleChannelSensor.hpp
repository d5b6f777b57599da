#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "BaseSensor.hpp"
#include "DbusADCManager.hpp"
#include "DbusServerSingleChannel.hpp"
#include "ReadADC.hpp"
#include "SensorBus.hpp"
#include "eventCallbackBase.hpp"

// The measurement engine and, at once, the sensor's bus object (Manager and Data interfaces).
//
// Threads: the measurement thread runs cycle(); bus handlers (settings, Data methods) run on the
// bus thread; PTT events and the reset path run on the main thread. engineMutex_ guards the
// BaseSensor state. It is taken after none and before the settings lock, and never held while
// a signal is emitted. ReadADC keeps its own fields atomic, so conversion runs outside the lock.
class SingleChannelSensor : public DBusServer::DbusSettingsManagerSingleChannel,
                            public DBusServer::DbusADCManager,
                            public eventCallbackBase,
                            public BaseSensor {
  public:
    using KeyState = std::function<int(uint8_t)>;
    static constexpr int kPeriodMs = sensorbus::kCyclePauseMs;

    SingleChannelSensor(ADCInterface* adc, const CalDataSingleChannel& calData,
                        sdbus::IConnection& connection, std::string objectPath,
                        std::string settingsPath, const KeyState& keyState, const Clock& clock);
    ~SingleChannelSensor() override = default;

    // One measurement: convert, evaluate, publish.
    void cycle();
    // cycle() then a 100 ms pause, until stop().
    void run();
    void stop();

    void read_user_settings() override;
    void setting_changed(const std::string& propertyName) override;
    void onEvent(int value) override { onPttInput(value); }
    virtual void onPttInput(int value);
    void ToggleDataSignal(const bool& signalMode) override;
    void resetAlarm() override;
    void zeroSensor() override;
    // Announces that the network configuration was reset (called from the reset path).
    void publishNetworkReset();

  private:
    void publish(const CycleOutcome& outcome);
    void restartAlarms(const std::string& propertyName);

    ReadADC converter_;
    std::mutex engineMutex_;
    std::mutex runMutex_;
    std::condition_variable runWake_;
    bool stopping_ = false;  // guarded by runMutex_
};
