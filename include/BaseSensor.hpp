#pragma once

#include <cstdint>

#include "Clock.hpp"
#include "Settings.hpp"

// Debounce timer of one alarm on the monotonic clock.
class DelayTimer {
  public:
    explicit DelayTimer(const Clock& clock) : clock_(&clock) {}
    void start();
    // Whole milliseconds since start while running; the last value once stopped is 0.
    int64_t elapsedMs();
    void stop();
    bool isRunning() const { return running_; }

  private:
    const Clock* clock_;
    bool running_ = false;
    int64_t elapsedMs_ = 0;
    int64_t startNs_ = 0;
};

// The settings one measurement cycle reads, taken together so a cycle sees one consistent set.
struct MeasurementSettings {
    pwrline::AlarmEnable alarmEnable;
    pwrline::AlarmStatus alarmMode;
    double forwardMin;
    double forwardMax;
    double vswrMin;
    double vswrMax;
    double minSignalThreshold;
    pwrline::LineMode pttMode;
    bool trapsEnable;
    uint32_t alarmDelay;
    double maxHoldThreshold;
    bool maxHoldEnable;
};

MeasurementSettings measurementSettingsOf(const pwrline::Settings& settings);

struct Reading {
    double forward = 0.0;
    double reflected = 0.0;
    double vswr = 1.0;
    double temperature = 0.0;
};

// The record of DataAvailable.
struct DataRecord {
    Reading reading;
    bool forwardMin, forwardMax, vswrMin, vswrMax;
    bool pttActive;
    uint8_t eventBits;
};

// The record of LastThresholdMeasurement: the maximum of one episode.
struct HeldRecord {
    double forward;
    double reflected;
    double vswr;
    int64_t time;
};

struct CycleOutcome {
    DataRecord data;
    bool publishData;
    bool publishHeld;
    HeldRecord held;
};

// Measurement and alarm state of the sensor: the gate, four debounced and optionally latched
// limit alarms with their event bits, the PTT line and max-hold episodes.
// Not synchronised: the owner serialises every call (SingleChannelSensor holds one lock).
class BaseSensor {
  public:
    enum EventBit : uint32_t {
        kVswrMinChanged = 1,
        kVswrMaxChanged = 2,
        kForwardMinChanged = 4,
        kForwardMaxChanged = 8,
        kPttChanged = 16,
    };

    explicit BaseSensor(const Clock& clock);
    virtual ~BaseSensor() = default;

    void updateGate(pwrline::LineMode pttMode, double minSignalThreshold);
    void checkForwardMin(pwrline::AlarmStatus mode, bool traps, uint32_t delayMs, double limit);
    void checkForwardMax(pwrline::AlarmStatus mode, bool traps, uint32_t delayMs, double limit);
    void checkVswrMin(pwrline::AlarmStatus mode, bool traps, uint32_t delayMs, double limit);
    void checkVswrMax(pwrline::AlarmStatus mode, bool traps, uint32_t delayMs, double limit);

    // Everything of one cycle after the conversion: gate, alarms, max-hold, PTT event.
    CycleOutcome evaluate(const Reading& reading, const MeasurementSettings& settings);
    // Applies a PTT line value under the given mode; a change leaves a pending PTT event.
    void applyPttInput(int value, pwrline::LineMode pttMode);
    // Clears the four alarm states and the pending PTT event (timers and previous states stay).
    void clearAlarms();

    void setDataSignal(bool on) { dataSignal_ = on; }
    int lastPttInput() const { return lastPttInput_; }
    bool pttActive() const { return pttActive_; }

  private:
    struct Alarm {
        explicit Alarm(const Clock& clock) : timer(clock) {}
        bool state = false;
        bool previous = false;
        DelayTimer timer;
    };

    void checkAlarm(Alarm& alarm, bool active, bool condition, pwrline::AlarmStatus mode,
                    bool traps, uint32_t delayMs, uint32_t bit);
    bool stepMaxHold(double threshold);
    DataRecord record() const;

    const Clock& clock_;
    HeldRecord held_;
    Alarm vswrMin_, vswrMax_, forwardMin_, forwardMax_;
    uint32_t eventBits_ = 0;
    bool pttActive_ = false;
    bool pttEventPending_ = false;
    int lastPttInput_ = 0;
    bool dataSignal_ = false;
    Reading reading_;
    bool gate_ = false;
    // Starts true: no maximum is published before a first episode has ended.
    bool maxHoldReported_ = true;
};
