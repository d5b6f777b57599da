/*
 * Evaluates one measurement cycle of a sensor. evaluate takes a reading and the settings,
 * refreshes the gate, checks the four limit alarms, steps the max-hold peak and reports a pending
 * PTT change as an event bit. Each alarm keeps its state, its previous state and a DelayTimer that
 * times how long a changed condition has lasted. State carries over between cycles; applyPttInput
 * and clearAlarms change it between them, and time comes from the injected Clock.
 */
#include "BaseSensor.hpp"

#include <time.h>

using pwrline::AlarmStatus;
using pwrline::LineMode;

int64_t SystemClock::monotonicNs() const {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t SystemClock::unixSeconds() const { return static_cast<int64_t>(::time(nullptr)); }

MeasurementSettings measurementSettingsOf(const pwrline::Settings& s) {
    return {s.AlarmEnable,
            s.AlarmMode,
            s.ForwardMin,
            s.ForwardMax,
            s.VSWRMin,
            s.VSWRMax,
            s.MinSignalThreshold,
            s.PTTMode,
            s.SNMPTrapsEnable,
            s.AlarmDelay,
            s.ForwardMaxHoldThreshold,
            s.MaxHoldThresholdEnable};
}

void DelayTimer::start() {
    running_ = true;
    startNs_ = clock_->monotonicNs();
}

int64_t DelayTimer::elapsedMs() {
    if (running_) {
        // Integer division truncates, so 1999999 ns elapsed reads as 1 ms; once stopped, the timer
        // reports 0 until started again.
        elapsedMs_ = (clock_->monotonicNs() - startNs_) / 1000000;
    }
    return elapsedMs_;
}

void DelayTimer::stop() {
    running_ = false;
    elapsedMs_ = 0;
}

BaseSensor::BaseSensor(const Clock& clock)
    : clock_(clock),
      held_{0.0, 0.0, 1.0, clock.unixSeconds()},
      vswrMin_(clock),
      vswrMax_(clock),
      forwardMin_(clock),
      forwardMax_(clock) {}

void BaseSensor::updateGate(LineMode pttMode, double minSignalThreshold) {
    // With PTT monitoring on, alarms are judged only while the PTT line is active; with it
    // disabled, only while forward power is strictly above the minimum signal threshold.
    gate_ = pttMode != LineMode::disabled ? pttActive_ : reading_.forward > minSignalThreshold;
}

namespace {

// A changed condition must persist for the whole delay; the timer runs from its first cycle.
bool delayPassed(DelayTimer& timer, uint32_t delayMs) {
    if (delayMs == 0) {
        return true;
    }
    if (!timer.isRunning()) {
        timer.start();
    }
    // With a 500 ms delay, a condition first seen at t=0 starts the timer and is accepted in the
    // first cycle at or after t=500.
    return timer.elapsedMs() >= static_cast<int64_t>(delayMs);
}

}  // namespace

void BaseSensor::checkAlarm(Alarm& alarm, bool active, bool condition, AlarmStatus mode, bool traps,
                            uint32_t delayMs, uint32_t bit) {
    // previous is refreshed every cycle, even when the check is skipped, so a change raises its
    // event bit only in the cycle it happened.
    alarm.previous = alarm.state;
    if (!gate_ || !active) {
        return;
    }
    // A condition that goes back to the current state before the delay ends stops the timer, so
    // the next change starts its delay from zero.
    if (condition == alarm.state) {
        if (alarm.timer.isRunning()) alarm.timer.stop();
    } else if (delayPassed(alarm.timer, delayMs)) {
        // Latched states can be set here but only a reset clears them.
        if (mode == AlarmStatus::unlatched || !alarm.state) alarm.state = condition;
        alarm.timer.stop();
    }
    if (traps && alarm.state != alarm.previous) {
        eventBits_ |= bit;
    }
}

void BaseSensor::checkForwardMin(AlarmStatus mode, bool traps, uint32_t delayMs, double limit) {
    // A limit of 0 or below switches this alarm off; with limit 10, a forward reading of 9.5 meets
    // the condition.
    checkAlarm(forwardMin_, limit > 0.0, reading_.forward < limit, mode, traps, delayMs,
               kForwardMinChanged);
}

void BaseSensor::checkForwardMax(AlarmStatus mode, bool traps, uint32_t delayMs, double limit) {
    checkAlarm(forwardMax_, limit > 0.0, reading_.forward > limit, mode, traps, delayMs,
               kForwardMaxChanged);
}

void BaseSensor::checkVswrMin(AlarmStatus mode, bool traps, uint32_t delayMs, double limit) {
    checkAlarm(vswrMin_, limit > 1.0, reading_.vswr < limit, mode, traps, delayMs, kVswrMinChanged);
}

void BaseSensor::checkVswrMax(AlarmStatus mode, bool traps, uint32_t delayMs, double limit) {
    checkAlarm(vswrMax_, limit > 1.0, reading_.vswr > limit, mode, traps, delayMs, kVswrMaxChanged);
}

bool BaseSensor::stepMaxHold(double threshold) {
    // While gated forward power is above the threshold the peak is tracked. The first cycle after
    // that returns true once, so the held peak is published, and the next rise above the threshold
    // starts a fresh peak from 0.
    if (gate_ && reading_.forward > threshold) {
        if (maxHoldReported_) {
            maxHoldReported_ = false;
            held_.forward = 0.0;
        }
        if (reading_.forward > held_.forward) {
            held_ = {reading_.forward, reading_.reflected, reading_.vswr, clock_.unixSeconds()};
        }
        return false;
    }
    if (!maxHoldReported_) {
        maxHoldReported_ = true;
        return true;
    }
    return false;
}

CycleOutcome BaseSensor::evaluate(const Reading& reading, const MeasurementSettings& s) {
    reading_ = reading;
    eventBits_ = 0;
    updateGate(s.pttMode, s.minSignalThreshold);
    if (s.alarmEnable != pwrline::AlarmEnable::disabled) {
        checkForwardMin(s.alarmMode, s.trapsEnable, s.alarmDelay, s.forwardMin);
        checkForwardMax(s.alarmMode, s.trapsEnable, s.alarmDelay, s.forwardMax);
        checkVswrMin(s.alarmMode, s.trapsEnable, s.alarmDelay, s.vswrMin);
        checkVswrMax(s.alarmMode, s.trapsEnable, s.alarmDelay, s.vswrMax);
    }
    // stepMaxHold runs only when max-hold is enabled, so its state is frozen while it is off.
    const bool publishHeld = s.maxHoldEnable && stepMaxHold(s.maxHoldThreshold);
    if (s.trapsEnable && pttEventPending_) {
        pttEventPending_ = false;
        eventBits_ |= kPttChanged;
    }
    return {record(), dataSignal_, publishHeld, held_};
}

DataRecord BaseSensor::record() const {
    return {reading_,
            forwardMin_.state,
            forwardMax_.state,
            vswrMin_.state,
            vswrMax_.state,
            pttActive_,
            static_cast<uint8_t>(eventBits_ & 0xFF)};
}

void BaseSensor::applyPttInput(int value, LineMode pttMode) {
    lastPttInput_ = value;
    if (pttMode == LineMode::disabled) {
        return;
    }
    const bool wasActive = pttActive_;
    // The line is active when the input differs from the mode's enumerator value minus one; only a
    // change of this flag queues a PTT event.
    pttActive_ = value != static_cast<int>(pttMode) - 1;
    if (pttActive_ != wasActive) {
        pttEventPending_ = true;
    }
}

void BaseSensor::clearAlarms() {
    // Clearing here is the only way a latched alarm returns to false; a pending PTT event is
    // dropped as well.
    forwardMin_.state = forwardMax_.state = vswrMin_.state = vswrMax_.state = false;
    pttEventPending_ = false;
}
