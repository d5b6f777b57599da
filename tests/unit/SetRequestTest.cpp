// A set request as one change: checked with its final values, one write per object of the
// sensor, stopped and put back at the first failed write, and bounded in time.
#include <gtest/gtest.h>

#include "AgentFakes.hpp"

namespace {

using namespace agentfakes;
using namespace std::chrono_literals;
using List = std::vector<std::string>;
using Binding = std::pair<Scalar, ScalarValue>;
constexpr auto Wrong = SetResult::WrongValue;

// A request of `bindings`, numbered from 1 in order.
SetRequest requestOf(const SensorModel& model, const std::vector<Binding>& bindings) {
    SetRequest request(model);
    int number = 0;
    for (const auto& [scalar, value] : bindings) {
        // Each binding is accepted on its own. Limits across bindings are checked later, by
        // checkTogether or by commit.
        EXPECT_EQ(request.addScalar(++number, scalar, value), SetResult::Ok) << number;
    }
    return request;
}

// The properties written, in order, each with its value.
std::vector<std::pair<std::string, BusValue>> written(const FakeWriter& writer) {
    std::vector<std::pair<std::string, BusValue>> out;
    for (const auto& w : writer.writes) out.emplace_back(w.property, decode(w.value));
    return out;
}

// Limits of the sensor: VSWR 1.5 to 5.0, forward power 10 W to 500 W.
void startWithLimits(Agent& a) {
    a.start({{"VSWRMin", sdbus::Variant(1.5)},
             {"VSWRMax", sdbus::Variant(5.0)},
             {"ForwardMin", sdbus::Variant(10.0)},
             {"ForwardMax", sdbus::Variant(500.0)}});
}

// Power bindings are in tenths of a watt and VSWR bindings in hundredths: MaxPowerLimit 600 is
// written as 60.0 further down. So MaxVswrLimit 140 asks for 1.40, below the sensor's minimum 1.5.
// MinPowerLimit 5000 alone equals the present maximum, and the low limit must stay strictly below
// the high one, as the 300/300 case also shows.
TEST(SetRequest, LimitsAreCheckedWithTheRequestsFinalValuesAtTheBindingThatBreaksThem) {
    const struct {
        std::vector<Binding> bindings;
        BindingErrors errors;
    } cases[] = {
        {{{Scalar::MinPowerLimit, 4000}, {Scalar::MaxPowerLimit, 3000}}, {{2, Wrong}}},
        {{{Scalar::MaxPowerLimit, 3000}, {Scalar::MinPowerLimit, 4000}}, {{2, Wrong}}},
        {{{Scalar::MinVswrLimit, 400}, {Scalar::MaxVswrLimit, 300}}, {{2, Wrong}}},
        {{{Scalar::MinVswrLimit, 300}, {Scalar::MaxVswrLimit, 300}}, {{2, Wrong}}},
        {{{Scalar::AlarmDelay, 5}, {Scalar::MaxVswrLimit, 140}}, {{2, Wrong}}},
        {{{Scalar::MinPowerLimit, 5000}}, {{1, Wrong}}},
        {{{Scalar::MinPowerLimit, 6000}, {Scalar::MaxPowerLimit, 7000}}, {}},
        {{{Scalar::MaxPowerLimit, 80}, {Scalar::MinPowerLimit, 50}}, {}},
        {{{Scalar::MinVswrLimit, 600}, {Scalar::MaxVswrLimit, 700}}, {}},
        // The last value of a binding repeated counts.
        {{{Scalar::MinPowerLimit, 4000},
          {Scalar::MaxPowerLimit, 3000},
          {Scalar::MaxPowerLimit, 4500}},
         {}},
        {{{Scalar::MinPowerLimit, 6000},
          {Scalar::MaxPowerLimit, 7000},
          {Scalar::MinPowerLimit, 8000}},
         {{3, Wrong}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bindings));
        Agent a;
        startWithLimits(a);
        // The error goes to the binding that sets the last breaking value: in the 6000, 7000, 8000
        // case that is binding 3.
        EXPECT_EQ(requestOf(a.model, c.bindings).checkTogether(), c.errors);
    }
}

TEST(SetRequest, LimitsMovedPastEachOtherAreWrittenSoTheLowNeverReachesTheHigh) {
    const struct {
        std::vector<Binding> bindings;
        List order;
    } cases[] = {
        {{{Scalar::MinPowerLimit, 6000}, {Scalar::MaxPowerLimit, 7000}},
         {"ForwardMax", "ForwardMin"}},
        {{{Scalar::MaxPowerLimit, 80}, {Scalar::MinPowerLimit, 50}}, {"ForwardMin", "ForwardMax"}},
        {{{Scalar::MaxVswrLimit, 700}, {Scalar::MinVswrLimit, 600}}, {"VSWRMax", "VSWRMin"}},
        {{{Scalar::MaxVswrLimit, 400}, {Scalar::MinVswrLimit, 200}}, {"VSWRMin", "VSWRMax"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bindings));
        Agent a;
        startWithLimits(a);
        // The order keeps low below high after each single write. Going from 10–500 W to 5–8 W,
        // writing ForwardMax first would leave the minimum of 10 above a maximum of 8, so
        // ForwardMin goes first.
        EXPECT_TRUE(a.commit(requestOf(a.model, c.bindings)).empty());
        EXPECT_EQ(a.outcome, BindingErrors{});
        List order;
        for (const auto& w : a.writer.writes) order.push_back(w.property);
        EXPECT_EQ(order, c.order);
        for (const auto& [scalar, value] : c.bindings) EXPECT_EQ(a.value(scalar), value);
    }
}

TEST(SetRequest, EachObjectIsWrittenOnceWithTheRequestsLastValueAndMethodsLast) {
    Agent a;
    a.start({{"SNMPManagerAddress", list({"127.0.0.1"})}});
    SetRequest request(a.model);
    ASSERT_EQ(request.addScalar(1, Scalar::ResetAlarms, 2), SetResult::Ok);
    ASSERT_EQ(request.addScalar(2, Scalar::AlarmDelay, 5), SetResult::Ok);
    ASSERT_TRUE(request.addManagerAddress(3, 2, "127.0.0.2"));
    ASSERT_EQ(request.addScalar(4, Scalar::Name, std::string("a")), SetResult::Ok);
    ASSERT_TRUE(request.addManagerAddress(5, 3, "127.0.0.3"));
    ASSERT_EQ(request.addScalar(6, Scalar::AlarmDelay, 7), SetResult::Ok);
    ASSERT_TRUE(request.addManagerAddress(7, 4, "127.0.0.4"));
    ASSERT_TRUE(request.addManagerAddress(8, 2, "127.0.0.5"));
    ASSERT_EQ(request.addScalar(9, Scalar::ResetAlarms, 2), SetResult::Ok);
    ASSERT_EQ(request.addScalar(10, Scalar::Name, std::string(" b ")), SetResult::Ok);
    // AlarmDelay and row 2 are each set twice, and only the later value is written. ResetAlarms is
    // posted twice but the method runs once, after the property writes. The name is written with
    // its surrounding spaces trimmed.
    a.commit(request);

    EXPECT_EQ(a.outcome, BindingErrors{});
    // The manager list is written once, with rows numbered from 1 and padding with empty strings
    // to five entries. The write order differs from the order of the bindings.
    EXPECT_EQ(
        written(a.writer),
        (std::vector<std::pair<std::string, BusValue>>{
            {"AlarmDelay", uint32_t{7}},
            {"SensorName", std::string("b")},
            {"SNMPManagerAddress", List{"127.0.0.1", "127.0.0.5", "127.0.0.3", "127.0.0.4", ""}},
        }));
    EXPECT_EQ(a.writer.methods, List{"resetAlarm"});
    EXPECT_EQ(a.number(Scalar::AlarmDelay), 7);
    EXPECT_EQ(a.value(Scalar::Name), ScalarValue("b"));
}

TEST(SetRequest, SettingOneRowKeepsTheEntriesPastTheFifth) {
    const List eight{"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4",
                     "127.0.1.5", "127.0.1.6", "127.0.1.7", "127.0.1.8"};
    Agent a;
    a.start({{"SNMPManagerAddress", list(eight)}});
    SetRequest request(a.model);
    ASSERT_TRUE(request.addManagerAddress(1, 2, "127.0.2.2"));
    a.commit(request);
    auto expected = eight;
    expected[1] = "127.0.2.2";
    ASSERT_EQ(a.writer.writes.size(), 1u);
    // Row 2 replaces index 1, and the entries past the fifth are written back unchanged.
    EXPECT_EQ(decode(a.writer.writes[0].value), BusValue(expected));
}

// Bindings 1 to 3 write ForwardMax, AlarmDelay and SensorName; each case scripts how the
// sensor answers and expects the writes sent, in order, and the failed bindings.
TEST(SetRequest, AFailedWriteStopsTheRequestAndPutsBackEveryWriteThatMayHaveTakenEffect) {
    using Written = std::vector<std::pair<std::string, BusValue>>;
    using Outcomes = std::map<std::string, std::deque<WriteOutcome>>;
    constexpr auto Refused = WriteOutcome::Refused;
    constexpr auto NoAnswer = WriteOutcome::NoAnswer;
    constexpr auto Done = WriteOutcome::Done;
    const std::pair<std::string, BusValue> max{"ForwardMax", 60.0};
    const std::pair<std::string, BusValue> delay{"AlarmDelay", uint32_t{5}};
    const std::pair<std::string, BusValue> name{"SensorName", std::string("Tx 9")};
    // What puts them back: the sensor's own values, exactly as it announced them.
    const std::pair<std::string, BusValue> oldMax{"ForwardMax", 12.25};
    const std::pair<std::string, BusValue> oldDelay{"AlarmDelay", uint32_t{40}};
    const std::pair<std::string, BusValue> oldName{"SensorName", std::string("7120E")};
    const struct {
        const char* what;
        Outcomes script;
        Written writes;
        BindingErrors errors;
    } cases[] = {
        {"all written", {}, {max, delay, name}, {}},
        {"first refused", {{"ForwardMax", {Refused}}}, {max}, {{1, SetResult::CommitFailed}}},
        {"last refused",
         {{"SensorName", {Refused}}},
         {max, delay, name, oldDelay, oldMax},
         {{3, SetResult::CommitFailed}}},
        {"middle unanswered",
         {{"AlarmDelay", {NoAnswer}}},
         {max, delay, oldDelay, oldMax},
         {{2, SetResult::CommitFailed}}},
        {"undo refused",
         {{"SensorName", {Refused}}, {"ForwardMax", {Done, Refused}}},
         {max, delay, name, oldDelay, oldMax},
         {{1, SetResult::UndoFailed}, {3, SetResult::CommitFailed}}},
        {"unanswered write and undo",
         {{"SensorName", {NoAnswer, NoAnswer}}},
         {max, delay, name, oldName, oldDelay, oldMax},
         {{3, SetResult::UndoFailed}}},
    };
    // A refused write is not undone, while an unanswered one is undone because it may have taken
    // effect. Undos run in reverse order of the writes, and the bindings after the failure are
    // never sent. A failed undo gives its binding UndoFailed, which replaces CommitFailed when it
    // is the failing binding itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Agent a;
        a.start({{"ForwardMax", sdbus::Variant(12.25)},
                 {"AlarmDelay", sdbus::Variant(uint32_t{40})},
                 {"SensorName", text("7120E")}});
        const auto before = a.allValues();
        a.writer.script = c.script;
        a.commit(requestOf(a.model, {{Scalar::MaxPowerLimit, 600},
                                     {Scalar::AlarmDelay, 5},
                                     {Scalar::Name, std::string("Tx 9")}}));
        EXPECT_EQ(written(a.writer), c.writes);
        EXPECT_EQ(a.outcome, c.errors);
        if (!c.errors.empty()) {
            // Whenever a binding failed, the agent's values afterwards equal those from before the
            // request, even when an undo was refused.
            EXPECT_EQ(a.allValues(), before);
        }
    }
}

TEST(SetRequest, TheSensorIsWaitedForNoLongerThanTheRequestsTimeLimits) {
    auto now = std::chrono::steady_clock::time_point{};
    Agent a;
    a.start();
    a.model.setWriteClock([&now] { return now; });
    // Writes share 500 ms in total, and the undo has 250 ms of its own. hold makes each write wait
    // for answer(), so commit finishes only as answers arrive.
    a.model.setWriteLimits({500ms, 250ms});
    a.writer.hold = true;
    a.commit(requestOf(a.model, {{Scalar::AlarmDelay, 5},
                                 {Scalar::Name, std::string("Tx 9")},
                                 {Scalar::MaxPowerLimit, 600}}));

    // The writes share one time limit; once a write failed, the undo has its own.
    now += 200ms;
    a.writer.answer(WriteOutcome::Done);
    now += 300ms;
    // The request stays open until the writer reports an outcome, even though the second write's
    // time is already spent.
    EXPECT_FALSE(a.outcome.has_value());
    a.writer.answer(WriteOutcome::NoAnswer);
    now += 250ms;
    a.writer.answer(WriteOutcome::NoAnswer);

    // The undo of the first write is not sent: the undo's time is up too.
    EXPECT_TRUE(a.writer.pending.empty());
    // AlarmDelay gets the full 500 ms, SensorName the 300 ms left after 200, and the undo of
    // SensorName 250 ms. MaxPowerLimit is never sent, and AlarmDelay's undo gets no time, so
    // bindings 1 and 2 both end as UndoFailed.
    EXPECT_EQ(a.writer.timeouts, (std::vector<std::chrono::microseconds>{500ms, 300ms, 250ms}));
    List sent;
    for (const auto& w : a.writer.writes) sent.push_back(w.property);
    EXPECT_EQ(sent, (List{"AlarmDelay", "SensorName", "SensorName"}));
    EXPECT_EQ(a.outcome, (BindingErrors{{1, SetResult::UndoFailed}, {2, SetResult::UndoFailed}}));
}

}  // namespace
