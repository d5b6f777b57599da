/*
 * Drives BaseSensor's alarm, push-to-talk and max-hold logic with a FakeClock whose millisecond
 * and Unix-second readings move only when a test sets them. Alarm scenarios are tables of Steps
 * run by one parameterized test. Each step sets the clock, may clear alarms, evaluates one reading
 * against the scenario's settings, and checks the four limit states and the event bits. Separate
 * tests cover how PTT line values key the gate in each LineMode, when a held maximum record is
 * published, and that SystemClock reads the wall clock in seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "BaseSensor.hpp"
#include "FakeClock.hpp"

namespace {

using pwrline::AlarmEnable;
using pwrline::AlarmStatus;
using pwrline::LineMode;

// Settings every scenario starts from: all alarms enabled and unlatched, forward limits 20 and 50,
// VSWR limits 1.1 and 2.0, a signal threshold of 1.0, PTT ignored, traps on, no delay and max-hold
// off; a reading between the limits raises nothing.
MeasurementSettings base() {
    MeasurementSettings s{};
    s.alarmEnable = AlarmEnable::all;
    s.alarmMode = AlarmStatus::unlatched;
    s.forwardMin = 20.0;
    s.forwardMax = 50.0;
    s.vswrMin = 1.1;
    s.vswrMax = 2.0;
    s.minSignalThreshold = 1.0;
    s.pttMode = LineMode::disabled;
    s.trapsEnable = true;
    s.alarmDelay = 0;
    s.maxHoldThreshold = 0.0;
    s.maxHoldEnable = false;
    return s;
}

// One cycle: at time atMs the readings are forward/vswr; afterwards the four states
// (forward-min, forward-max, VSWR-min, VSWR-max) and the event bits must be as given.
struct Step {
    int64_t atMs;
    double forward;
    double vswr;
    const char* states;  // "fFvV" order, '1' set, '0' clear
    // Expected event bits of this cycle. The first scenario shows forward-max as 8, forward-min as
    // 4, VSWR-max as 2 and VSWR-min as 1, each reported only on the cycle its state changes.
    uint8_t bits;
    // When true, clearAlarms runs before this step's evaluation.
    bool resetBefore = false;
};

struct Scenario {
    const char* name;
    MeasurementSettings settings;
    std::vector<Step> steps;
};

// Renders the four flags in the same fFvV order as Step::states, so a mismatch prints as one short
// string.
std::string statesOf(const DataRecord& d) {
    return std::string{d.forwardMin ? '1' : '0', d.forwardMax ? '1' : '0', d.vswrMin ? '1' : '0',
                       d.vswrMax ? '1' : '0'};
}

// Builds settings from base() with one lambda's changes applied, so each scenario lists only how
// it differs.
MeasurementSettings with(void (*change)(MeasurementSettings&)) {
    auto s = base();
    change(s);
    return s;
}

// In the first scenario, 60 W above forwardMax 50 sets forward-max with bit 8 at 100 ms, and the
// repeat at 200 ms reports no bit. At 400 ms, 10 W with VSWR 2.5 sets forward-min and VSWR-max
// together as 4|2. At 500 ms those two clear and VSWR-min sets, giving 4|2|1.
const Scenario kScenarios[] = {
    {"ImmediateUnlatchedFollowsTheCondition",
     base(),
     {{0, 30, 1.5, "0000", 0},
      {100, 60, 1.5, "0100", 8},
      {200, 60, 1.5, "0100", 0},
      {300, 30, 1.5, "0000", 8},
      {400, 10, 2.5, "1001", 4 | 2},
      {500, 30, 1.05, "0010", 4 | 2 | 1}}},
    {"ComparisonsAreStrict", base(), {{0, 50, 1.1, "0000", 0}, {100, 20, 2.0, "0000", 0}}},
    {"InactiveLimitsNeverAlarm",
     with([](MeasurementSettings& s) {
         // With these limits the second step's 1000 W and VSWR 99 still leave every state clear,
         // so a maximum of -1 or 0.5 does not act as a bound.
         s.forwardMin = 0.0;
         s.forwardMax = -1.0;
         s.vswrMin = 1.0;
         s.vswrMax = 0.5;
     }),
     {{0, 5, 1.0, "0000", 0}, {100, 1000, 99, "0000", 0}}},
    {"GateClosedAtTheSignalThresholdLeavesStates",
     base(),
     {{0, 60, 1.5, "0100", 8}, {100, 1.0, 1.5, "0100", 0}, {200, 0.5, 1.5, "0100", 0}}},
    {"DelayRestartsWhenTheConditionDropsForOneCycle",
     with([](MeasurementSettings& s) { s.alarmDelay = 500; }),
     {{0, 60, 1.5, "0000", 0},
      {400, 60, 1.5, "0000", 0},
      {500, 30, 1.5, "0000", 0},
      {600, 60, 1.5, "0000", 0},
      {1000, 60, 1.5, "0000", 0},
      {1099, 60, 1.5, "0000", 0},
      {1100, 60, 1.5, "0100", 8}}},
    {"DelayKeepsRunningWhileTheGateIsClosed",
     with([](MeasurementSettings& s) { s.alarmDelay = 500; }),
     {{0, 60, 1.5, "0000", 0}, {100, 0.5, 1.5, "0000", 0}, {600, 60, 1.5, "0100", 8}}},
    {"UnlatchedClearAlsoWaitsForTheDelay",
     with([](MeasurementSettings& s) { s.alarmDelay = 200; }),
     {{0, 60, 1.5, "0000", 0},
      {200, 60, 1.5, "0100", 8},
      {300, 30, 1.5, "0100", 0},
      {400, 60, 1.5, "0100", 0},
      {500, 30, 1.5, "0100", 0},
      {700, 30, 1.5, "0000", 8}}},
    {"LatchedStaysUntilResetAndSetsAgainAfterTheDelay",
     with([](MeasurementSettings& s) {
         // Latched with a 100 ms delay: forward-max sets at 100 ms and survives the 30 W readings
         // at 200 and 300 ms. The reset at 400 ms clears it without a bit, and after the 60 W at
         // 500 ms the condition must hold another 100 ms before forward-max sets again at 600 ms.
         s.alarmMode = AlarmStatus::latched;
         s.alarmDelay = 100;
     }),
     {{0, 60, 1.5, "0000", 0},
      {100, 60, 1.5, "0100", 8},
      {200, 30, 1.5, "0100", 0},
      {300, 30, 1.5, "0100", 0},
      {400, 30, 1.5, "0000", 0, true},
      {500, 60, 1.5, "0000", 0},
      {600, 60, 1.5, "0100", 8}}},
    {"ResetWithTheConditionStillTrueReportsTheNewRise",
     with([](MeasurementSettings& s) { s.alarmMode = AlarmStatus::latched; }),
     {{0, 60, 1.5, "0100", 8}, {100, 60, 1.5, "0100", 8, true}, {200, 60, 1.5, "0100", 0}}},
    {"TrapsOffChangeStatesWithoutBits",
     with([](MeasurementSettings& s) { s.trapsEnable = false; }),
     {{0, 60, 1.5, "0100", 0}, {100, 30, 1.5, "0000", 0}}},
    {"DisabledAlarmsKeepTheirStates",
     with([](MeasurementSettings& s) { s.alarmEnable = AlarmEnable::disabled; }),
     {{0, 60, 2.5, "0000", 0}}},
};

// Lets gtest print a failing parameter by its scenario name.
std::ostream& operator<<(std::ostream& os, const Scenario& s) { return os << s.name; }

class AlarmRules : public ::testing::TestWithParam<Scenario> {};

// One sensor serves all steps, so countdowns and latches carry from step to step. In the
// delay-restart scenario the 30 W at 500 ms breaks the run and the timer restarts at 600 ms. At
// 1099 ms it is still 1 ms short, and forward-max sets at 1100 ms once 500 ms have passed.
TEST_P(AlarmRules, FollowTheScenario) {
    FakeClock clock;
    BaseSensor sensor(clock);
    for (const auto& step : GetParam().steps) {
        // Set before clearAlarms and evaluate so both see this step's time. In the gate-closed
        // delay scenario the timer started at 0 ms keeps running through the 0.5 W cycle, so the
        // alarm sets at 600 ms.
        clock.nowMs = step.atMs;
        if (step.resetBefore) sensor.clearAlarms();
        // Reflected is fixed at 0; only forward and VSWR drive the four states.
        const auto out = sensor.evaluate({step.forward, 0.0, step.vswr, 20.0}, GetParam().settings);
        EXPECT_EQ(statesOf(out.data), step.states) << "at " << step.atMs << " ms";
        EXPECT_EQ(out.data.eventBits, step.bits) << "at " << step.atMs << " ms";
    }
}

// The name lambda makes each scenario name part of the test name, so the names must stay unique
// and made only of letters and digits.
INSTANTIATE_TEST_SUITE_P(Scenarios, AlarmRules, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return info.param.name; });

struct PttCase {
    LineMode mode;
    int value;
    bool active;
};

TEST(PttGate, LineValuesMapToKeyedPerMode) {
    // Open mode keys on any non-zero value; closed mode keys on 0 and on 2, so only 1 unkeys it.
    const PttCase cases[] = {{LineMode::open, 0, false},   {LineMode::open, 1, true},
                             {LineMode::open, 2, true},    {LineMode::closed, 0, true},
                             {LineMode::closed, 1, false}, {LineMode::closed, 2, true}};
    // A new sensor per case, so no earlier input can leave the line keyed.
    for (const auto& c : cases) {
        FakeClock clock;
        BaseSensor sensor(clock);
        sensor.applyPttInput(c.value, c.mode);
        EXPECT_EQ(sensor.pttActive(), c.active) << int(c.mode) << "/" << c.value;
    }
}

TEST(PttGate, DisabledModeKeepsTheStateAndTheSignalThresholdGates) {
    FakeClock clock;
    BaseSensor sensor(clock);
    sensor.applyPttInput(1, LineMode::open);
    // Disabled mode records the input but leaves pttActive at the keyed state from the open-mode
    // call.
    sensor.applyPttInput(0, LineMode::disabled);
    EXPECT_TRUE(sensor.pttActive());
    EXPECT_EQ(sensor.lastPttInput(), 0);
    // The kept keyed state opens nothing: the forward-min alarm (20 W) waits for a reading above
    // the signal threshold (1 W).
    EXPECT_EQ(statesOf(sensor.evaluate({0.5, 0, 1.5, 20}, base()).data), "0000");
    // 10 W is above the 1 W threshold, so the reading is evaluated, and 10 below forwardMin 20
    // sets forward-min.
    EXPECT_EQ(statesOf(sensor.evaluate({10, 0, 1.5, 20}, base()).data), "1000");
}

TEST(PttGate, KeyedLineOpensTheGateWhateverThePower) {
    FakeClock clock;
    BaseSensor sensor(clock);
    auto s = base();
    s.pttMode = LineMode::open;
    // In open PTT mode with nothing keyed yet, 60 W above forwardMax 50 still leaves every state
    // clear.
    EXPECT_EQ(statesOf(sensor.evaluate({60, 0, 1.5, 20}, s).data), "0000");
    sensor.applyPttInput(1, LineMode::open);
    // Once keyed, even 0.5 W, below the signal threshold, is evaluated and sets forward-min.
    EXPECT_EQ(statesOf(sensor.evaluate({0.5, 0, 1.5, 20}, s).data), "1000");
}

TEST(PttGate, EventBitIsReportedOnceWithTrapsAndWaitsWithoutThem) {
    FakeClock clock;
    BaseSensor sensor(clock);
    auto s = base();
    s.trapsEnable = false;
    sensor.applyPttInput(1, LineMode::open);
    // With traps off, the key event gives no bit but is kept pending.
    EXPECT_EQ(sensor.evaluate({30, 0, 1.5, 20}, s).data.eventBits, 0);
    s.trapsEnable = true;
    // Turning traps on reports the pending key event as bit 16, for one cycle only.
    EXPECT_EQ(sensor.evaluate({30, 0, 1.5, 20}, s).data.eventBits, 16);
    EXPECT_EQ(sensor.evaluate({30, 0, 1.5, 20}, s).data.eventBits, 0);
    sensor.applyPttInput(2, LineMode::open);
    EXPECT_EQ(sensor.evaluate({30, 0, 1.5, 20}, s).data.eventBits, 0) << "still keyed";
    sensor.applyPttInput(0, LineMode::open);
    // Unkeying and then resetting before the next evaluation leaves no bit for the release.
    sensor.clearAlarms();
    EXPECT_EQ(sensor.evaluate({30, 0, 1.5, 20}, s).data.eventBits, 0) << "reset drops it";
}

// Max-hold: forward values per cycle; the gate is the signal threshold (1.0).
struct HoldStep {
    double forward;
    // Whether this cycle must publish a held record; heldForward is checked only then.
    bool published;
    double heldForward;
};

// Advances the Unix clock one second per cycle, so each reading has its own time, and passes
// forward/10 as the reflected value.
void runHold(BaseSensor& sensor, FakeClock& clock, MeasurementSettings s,
             const std::vector<HoldStep>& steps) {
    for (const auto& step : steps) {
        ++clock.unixNow;
        const auto out = sensor.evaluate({step.forward, step.forward / 10, 1.5, 20}, s);
        EXPECT_EQ(out.publishHeld, step.published) << step.forward;
        if (out.publishHeld) {
            EXPECT_EQ(out.held.forward, step.heldForward);
        }
    }
}

TEST(MaxHold, OneRecordPerEpisodeCarryingItsMaximum) {
    FakeClock clock;
    BaseSensor sensor(clock);
    auto s = base();
    s.maxHoldEnable = true;
    s.maxHoldThreshold = 10.0;
    // With threshold 10, 12 starts an episode and 30 becomes its maximum. Then 10, not above the
    // threshold, ends it and publishes 30. Later 15 starts another episode, which 0.5 ends by
    // publishing 15.
    runHold(sensor, clock, s,
            {{5, false, 0},
             {12, false, 0},
             {30, false, 0},
             {20, false, 0},
             {10, true, 30},
             {5, false, 0},
             {15, false, 0},
             {0.5, true, 15}});
}

TEST(MaxHold, EqualReadingKeepsTheEarlierTime) {
    FakeClock clock;
    BaseSensor sensor(clock);
    auto s = base();
    s.maxHoldEnable = true;
    s.maxHoldThreshold = 10.0;
    clock.unixNow = 100;
    sensor.evaluate({30, 3, 1.5, 20}, s);
    clock.unixNow = 200;
    sensor.evaluate({30, 4, 1.7, 20}, s);
    // 5 W ends the episode. The held record keeps time 100, reflected 3 and VSWR 1.5 from the
    // first 30 W, because the equal second reading does not replace it.
    const auto out = sensor.evaluate({5, 0, 1.0, 20}, s);
    ASSERT_TRUE(out.publishHeld);
    EXPECT_EQ(out.held.time, 100);
    EXPECT_EQ(out.held.reflected, 3);
    EXPECT_EQ(out.held.vswr, 1.5);
}

TEST(MaxHold, SwitchingOffFreezesTheEpisodeAndOnStartsTrackingFromTheNextCycle) {
    FakeClock clock;
    BaseSensor sensor(clock);
    auto s = base();
    s.maxHoldThreshold = 10.0;
    // With max-hold off, 30 then 5 neither start nor end an episode.
    runHold(sensor, clock, s, {{30, false, 0}, {5, false, 0}});
    s.maxHoldEnable = true;
    // Now enabled, 20 above the threshold starts an episode but publishes nothing yet.
    runHold(sensor, clock, s, {{20, false, 0}});
    s.maxHoldEnable = false;
    // Off again, 40 is not taken as the maximum and 5 does not close the episode.
    runHold(sensor, clock, s, {{40, false, 0}, {5, false, 0}});
    s.maxHoldEnable = true;
    // Back on, the first 5 closes the frozen episode and publishes its maximum of 20; the next 5
    // has nothing to publish.
    runHold(sensor, clock, s, {{5, true, 20}, {5, false, 0}});
}

TEST(MaxHold, TimeOfTheMaximumCrossesThe2038BoundaryUnchanged) {
    // A 32-bit time_t reports the second after 2038-01-19 as INT32_MIN; a 64-bit one goes on
    // counting past INT32_MAX. The episode's time is whatever the clock said at its maximum.
    for (const int64_t t : {int64_t{std::numeric_limits<int32_t>::max()},
                            int64_t{std::numeric_limits<int32_t>::min()}, int64_t{1} << 31}) {
        // A fresh sensor per time: one 30 W reading at t starts the episode, and a 0.5 W reading
        // one second later ends it.
        FakeClock clock;
        BaseSensor sensor(clock);
        auto s = base();
        s.maxHoldEnable = true;
        s.maxHoldThreshold = 10.0;
        clock.unixNow = t;
        sensor.evaluate({30, 3, 1.5, 20}, s);
        ++clock.unixNow;
        const auto out = sensor.evaluate({0.5, 0, 1.0, 20}, s);
        ASSERT_TRUE(out.publishHeld) << t;
        EXPECT_EQ(out.held.time, t);
    }
}

// Held maxima carry this time as Unix seconds: the wall clock, not a monotonic count or a finer
// unit.
TEST(SystemClockTime, ReadsTheWallClockInSeconds) {
    // Seconds since the epoch from system_clock, read just before and after the call under test.
    const auto wallSeconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const int64_t before = wallSeconds();
    const int64_t now = SystemClock().unixSeconds();
    const int64_t after = wallSeconds();
    // time() reads the coarse clock, which may trail by a tick at the turn of a second.
    EXPECT_GE(now, before - 1);
    EXPECT_LE(now, after);
}

}  // namespace
