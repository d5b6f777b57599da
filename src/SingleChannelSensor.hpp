#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "BaseSensor.hpp"
#include "DbusADCManager.hpp"
#include "DbusServerSingleChannel.hpp"
#include "ReadADC.hpp"
#include "SensorBus.hpp"
#include "SerialWorker.hpp"
#include "eventCallbackBase.hpp"

// The measurement engine and, at once, the sensor's bus object (Manager and Data interfaces).
//
// Threads: the measurement thread runs cycle(); bus handlers (settings, Data methods) run on the
// bus thread or the manager's worker; PTT events and the reset path run on the main thread.
// engineMutex_ guards the BaseSensor state. It is taken after none and before the settings lock,
// and never held while anything is sent on the bus. A settings change, its alarm reset and the
// PTT state re-applied under the new mode happen in one critical section, as does a PTT edge with
// its read of the PTT mode, and a cycle reads the settings inside it: a cycle sees a change and
// its reset together, or neither. The cycle hands its signals to emitter_, so it never waits for
// the bus connection while a bus handler holds it. ReadADC keeps its own fields atomic, so
// conversion runs outside the lock.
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
    SingleChannelSensor(ADCInterface* adc, const CalDataSingleChannel& calData,
                        sdbus::IConnection& connection, std::string objectPath,
                        std::unique_ptr<pwrline::SettingsStore> store, const KeyState& keyState,
                        const Clock& clock);
    ~SingleChannelSensor() override;

    // One measurement: convert, evaluate, publish.
    void cycle();
    // cycle() then a 100 ms pause, until stop().
    void run();
    void stop();

    void onEvent(int value) override { onPttInput(value); }
    virtual void onPttInput(int value);
    void ToggleDataSignal(const bool& signalMode) override;
    void resetAlarm() override;
    void zeroSensor(sdbus::Result<>&& result) override;
    // Announces that the network configuration was reset (called from the reset path).
    void publishNetworkReset();

  protected:
    void storeChange(const std::string& propertyName, const Change& change) override;

  private:
    void publish(const CycleOutcome& outcome);
    void emit(const CycleOutcome& outcome);
    // Offsets to the converter and the PTT line under the loaded mode; engineMutex_ held.
    void applyRecordLocked();

    ReadADC converter_;
    std::mutex engineMutex_;
    std::mutex runMutex_;
    std::condition_variable runWake_;
    bool stopping_ = false;  // guarded by runMutex_
    SerialWorker emitter_;
};
