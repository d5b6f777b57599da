// The agent's sensor model: how it stores the sensor's settings and measurements, which sets it
// accepts and what it writes back, and when it rebuilds access and trap targets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "SensorModel.hpp"

namespace {

// Records every AgentActions call the model makes: the order of community and target rebuilds in
// log, the arguments of the latest ones, and each notification code in the order sent.
class FakeActions : public AgentActions {
  public:
    void applyCommunities(const Communities& c) override {
        log.push_back("communities");
        communities = c;
    }
    void applyTrapTargets(const std::vector<std::string>& addresses,
                          const std::string& trap) override {
        log.push_back("targets");
        targets = addresses;
        trapCommunity = trap;
    }
    // Codes are appended rather than counted, so a test can check both which events fired and
    // their order.
    void sendNotification(int eventCode) override { codes.push_back(eventCode); }

    std::vector<std::string> log;  // "communities" and "targets", in call order
    Communities communities;
    std::vector<std::string> targets;
    // The trap community that arrived with the latest target list; tests compare it with
    // communities.trap to see that both were rebuilt from the same value.
    std::string trapCommunity;
    std::vector<int> codes;
};

// One recorded setProperty call, kept with its variant so the D-Bus type can be checked as well as
// the value.
struct Write {
    std::string property;
    sdbus::Variant value;
};

// Records the model's writes to the sensor and its calls to data methods. When fail is set, each
// call throws before it records anything, so a failed write leaves writes and methods untouched.
class FakeWriter : public SensorWriter {
  public:
    void setProperty(const std::string& name, const sdbus::Variant& value) override {
        failIfTold();
        writes.push_back({name, value});
    }
    void callDataMethod(const std::string& name) override {
        failIfTold();
        methods.push_back(name);
    }

    // Set by a test to make every later write and method call throw, standing in for a sensor that
    // no longer answers.
    bool fail = false;
    std::vector<Write> writes;
    std::vector<std::string> methods;

  private:
    // Throws sdbus::Error, the exception type the model sees from the bus; FailedWrite and
    // ResetAndZero expect it to turn into CommitFailed, while setManagerAddress lets it through.
    void failIfTold() const {
        if (fail) throw sdbus::Error("org.freedesktop.DBus.Error.NoReply", "sensor gone");
    }
};

// A written value with its D-Bus type: the variant's alternative is the type.
using BusValue = std::variant<double, uint8_t, uint32_t, std::string, std::vector<std::string>>;

// Turns a written variant back into a typed value by its signature, so a power limit written as
// "u" instead of "d" compares unequal to the expected double. Any other signature throws
// logic_error and fails the test.
BusValue decode(const sdbus::Variant& v) {
    const auto type = v.peekValueType();
    if (type == "d") return v.get<double>();
    if (type == "y") return v.get<uint8_t>();
    if (type == "u") return v.get<uint32_t>();
    if (type == "s") return v.get<std::string>();
    if (type == "as") return v.get<std::vector<std::string>>();
    throw std::logic_error("unexpected D-Bus type " + type);
}

// These helpers fix the D-Bus type of test input: text gives "s", byte gives "y" only because the
// argument is uint8_t, and list gives "as".
sdbus::Variant text(const char* s) { return sdbus::Variant(std::string(s)); }
sdbus::Variant byte(uint8_t b) { return sdbus::Variant(b); }
sdbus::Variant list(const std::vector<std::string>& l) { return sdbus::Variant(l); }

// One model with its fakes; the model is one per process, so tests hold one Agent at a time.
struct Agent {
    // In service with sets on, as the agent runs once the sensor has been read.
    void start(PropertyMap p = {}) {
        // emplace leaves an SNMPSetsEnable that the caller already put in p; otherwise it adds 1,
        // the only value that turns sets on.
        p.emplace("SNMPSetsEnable", byte(1));
        model.readAllProperties(p);
        // The initial read rebuilds targets and communities; clearing the log here means later
        // expectations see only the calls caused by the test itself.
        actions.log.clear();
    }
    // value() throws bad_optional_access when the model holds no value, and number() throws
    // bad_variant_access when the value is text, so a wrong kind of scalar fails the test loudly.
    ScalarValue value(Scalar s) const { return model.getValue(s).value(); }
    int32_t number(Scalar s) const { return std::get<int32_t>(value(s)); }
    // A snapshot of every scalar in table order; comparing two snapshots shows that a call changed
    // nothing anywhere.
    std::vector<std::optional<ScalarValue>> allValues() const {
        std::vector<std::optional<ScalarValue>> values;
        for (const auto& info : scalarTable()) values.push_back(model.getValue(info.id));
        return values;
    }

    // Members are built in declaration order, so both fakes exist before the model below receives
    // references to them.
    FakeActions actions;
    FakeWriter writer;
    SensorModel model{actions, writer};
};

// Used only to label SCOPED_TRACE output.
const char* nameOf(Scalar s) { return scalarInfo(s).name; }

// Before any read, every scalar already answers, with the string alternative exactly for text
// scalars, and the model is neither in service nor accepting sets.
TEST(AgentModel, AnswersEveryScalarWithItsSyntaxAndDefaults) {
    Agent a;
    for (const auto& info : scalarTable()) {
        SCOPED_TRACE(info.name);
        const auto v = a.model.getValue(info.id);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(std::holds_alternative<std::string>(*v), info.isText);
    }
    const std::pair<Scalar, ScalarValue> defaults[] = {
        {Scalar::MinVswrLimit, 100},
        {Scalar::MaxVswrLimit, 5000},
        {Scalar::MinPowerLimit, 0},
        {Scalar::MaxPowerLimit, 5000},
        {Scalar::Vswr, 100},
        {Scalar::MaxHoldVSWR, 100},
        {Scalar::MinVswrAlarm, 1},
        {Scalar::PTTState, 1},
        {Scalar::PTTMode, 1},
        {Scalar::AlarmEnable, 1},
        {Scalar::AlarmMode, 2},
        {Scalar::TrapsEnable, 1},
        {Scalar::ResetAlarms, 0},
        {Scalar::Zero, 0},
        {Scalar::MinSignalThreshold, 5},
        {Scalar::ForwardMaxHoldThreshold, 500},
        {Scalar::CalDate, std::string("<not calibrated>")},
        {Scalar::MaxHoldTime, std::string()},
    };
    for (const auto& [scalar, expected] : defaults) {
        SCOPED_TRACE(nameOf(scalar));
        EXPECT_EQ(a.value(scalar), expected);
    }
    EXPECT_FALSE(a.model.setsEnabled());
    EXPECT_FALSE(a.model.inService());

    // A missing artifact file must still give a version: the fixed placeholder text compared on
    // the next line.
    a.model.setFirmwareVersion(readFirmwareVersion("/nonexistent/artifact_info"));
    EXPECT_EQ(a.value(Scalar::FirmwareVersion), ScalarValue("talvik-7120e-xxxxxxx-0.0.yyyymmdd.n"));
}

// EXPECT_EXIT runs the block in a child process; building a second model while a is alive must end
// that child with status 1.
TEST(AgentModelDeathTest, SecondLiveInstanceEndsTheProgram) {
    Agent a;
    EXPECT_EXIT(
        {
            FakeActions actions;
            FakeWriter writer;
            SensorModel second(actions, writer);
        },
        testing::ExitedWithCode(1), "");
}

// One property as the initial read stores it and as a change stores it.
struct StoreCase {
    // The property name as the sensor sends it; cases repeat a name to cover several byte values.
    const char* property;
    sdbus::Variant value;
    Scalar scalar;
    // Stored by readAllProperties on a model that has not been read yet.
    ScalarValue atStart;
    // Stored by onPropertiesChanged after start(); for properties read only at start this is the
    // default, showing the change was ignored.
    ScalarValue onChange;
};

// Worked scaling: power limits are tenths, so 12.25 gives 122 truncated at start and 123 rounded
// on change; VSWR limits and the minimum signal threshold are hundredths, so 2.125 gives 212 or
// 213. For an out-of-range byte the two paths can disagree: PTTMode 7 reads 1 after the initial
// read and 3 after a change.
std::vector<StoreCase> storeCases() {
    const auto s = [](const char* t) { return ScalarValue(std::string(t)); };
    return {
        // Limits: truncated at start (negatives give 0), rounded on change.
        {"ForwardMin", sdbus::Variant(12.25), Scalar::MinPowerLimit, 122, 123},
        {"ForwardMax", sdbus::Variant(-2.0), Scalar::MaxPowerLimit, 0, -20},
        {"VSWRMin", sdbus::Variant(2.125), Scalar::MinVswrLimit, 212, 213},
        {"VSWRMax", sdbus::Variant(-1.5), Scalar::MaxVswrLimit, 0, -150},
        {"MinSignalThreshold", sdbus::Variant(0.125), Scalar::MinSignalThreshold, 12, 13},
        {"ForwardMaxHoldThreshold", sdbus::Variant(50.25), Scalar::ForwardMaxHoldThreshold, 502,
         503},
        // Bytes: b + 1 at start; a change maps them onto 1 and 2.
        {"AlarmEnable", byte(0), Scalar::AlarmEnable, 1, 1},
        {"AlarmEnable", byte(1), Scalar::AlarmEnable, 2, 2},
        {"AlarmEnable", byte(3), Scalar::AlarmEnable, 1, 2},
        {"AlarmMode", byte(0), Scalar::AlarmMode, 1, 1},
        {"AlarmMode", byte(1), Scalar::AlarmMode, 2, 2},
        {"AlarmMode", byte(255), Scalar::AlarmMode, 2, 2},
        {"PTTMode", byte(0), Scalar::PTTMode, 1, 1},
        {"PTTMode", byte(1), Scalar::PTTMode, 2, 2},
        {"PTTMode", byte(2), Scalar::PTTMode, 3, 3},
        {"PTTMode", byte(7), Scalar::PTTMode, 1, 3},
        {"SNMPTrapsEnable", byte(0), Scalar::TrapsEnable, 1, 1},
        {"SNMPTrapsEnable", byte(1), Scalar::TrapsEnable, 2, 2},
        {"SNMPTrapsEnable", byte(2), Scalar::TrapsEnable, 1, 1},
        {"MaxHoldThresholdEnable", byte(1), Scalar::MaxHoldThresholdEnable, 2, 2},
        {"MaxHoldThresholdEnable", byte(2), Scalar::MaxHoldThresholdEnable, 1, 1},
        {"AlarmDelay", sdbus::Variant(uint32_t{250}), Scalar::AlarmDelay, 250, 250},
        {"SensorName", text("Tx 1"), Scalar::Name, s("Tx 1"), s("Tx 1")},
        // Read once at start; a change of them is not followed.
        {"Model", text("7120E"), Scalar::Model, s("7120E"), s("")},
        {"Serial", text("SN42"), Scalar::Serial, s("SN42"), s("")},
        {"CalDate", text("2026-01-01"), Scalar::CalDate, s("2026-01-01"), s("<not calibrated>")},
        {"SensorApplicationVersion", text("3.2.0"), Scalar::AppVersion, s("3.2.0"), s("")},
    };
}

// Each case uses a fresh Agent without start(), so the value goes through the initial-read path
// alone.
TEST(AgentModel, InitialReadStoresEachProperty) {
    for (const auto& c : storeCases()) {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.value.peekValueType());
        Agent a;
        a.model.readAllProperties({{c.property, c.value}});
        EXPECT_EQ(a.value(c.scalar), c.atStart);
    }
}

// start() first puts the model in service, so each case exercises only the change handler.
TEST(AgentModel, ChangeHandlerStoresEachProperty) {
    for (const auto& c : storeCases()) {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.value.peekValueType());
        Agent a;
        a.start();
        a.model.onPropertiesChanged({{c.property, c.value}});
        EXPECT_EQ(a.value(c.scalar), c.onChange);
    }
}

// Both the initial read and a later change are checked for each byte value; 2 and 255 must disable
// sets just as 0 does.
TEST(AgentModel, SetsAreEnabledOnlyBySetsEnableOne) {
    const std::pair<uint8_t, bool> cases[] = {{0, false}, {1, true}, {2, false}, {255, false}};
    for (const auto& [b, enabled] : cases) {
        SCOPED_TRACE(static_cast<int>(b));
        {
            Agent a;
            a.model.readAllProperties({{"SNMPSetsEnable", byte(b)}});
            EXPECT_EQ(a.model.setsEnabled(), enabled);
        }
        Agent a;
        a.start();
        a.model.onPropertiesChanged({{"SNMPSetsEnable", byte(b)}});
        EXPECT_EQ(a.model.setsEnabled(), enabled);
    }
}

// Property names must match exactly: a name in another case, a name with a suffix and the empty
// name each change no scalar, trigger no rebuild and write nothing, and the SNMPSetsEnable
// lookalike leaves sets on.
TEST(AgentModel, UnknownNamesChangeNothing) {
    Agent a;
    a.start();
    const auto before = a.allValues();
    a.model.onPropertiesChanged({{"Bogus", byte(1)},
                                 {"forwardmin", sdbus::Variant(50.0)},
                                 {"SNMPSetsEnableX", byte(0)},
                                 {"", text("x")}});
    EXPECT_EQ(a.allValues(), before);
    EXPECT_TRUE(a.model.setsEnabled());
    EXPECT_TRUE(a.actions.log.empty());
    EXPECT_TRUE(a.writer.writes.empty());
}

// A value of the wrong D-Bus type is skipped by itself. Here AlarmDelay stays 0 and ForwardMin
// keeps its default, while ForwardMax 100.0 still becomes 1000 tenths.
TEST(AgentModel, MistypedValueLeavesItsFieldAndTheOthersApply) {
    Agent a;
    a.model.readAllProperties({{"AlarmDelay", text("5")},
                               {"ForwardMin", byte(3)},
                               {"ForwardMax", sdbus::Variant(100.0)}});
    EXPECT_EQ(a.number(Scalar::AlarmDelay), 0);
    EXPECT_EQ(a.number(Scalar::MinPowerLimit), 0);
    EXPECT_EQ(a.number(Scalar::MaxPowerLimit), 1000);

    // On change as well: 50.0 becomes 500, while VSWRMax sent as "u" leaves the default 5000.
    a.model.onPropertiesChanged({{"AlarmDelay", text("5")},
                                 {"ForwardMax", sdbus::Variant(50.0)},
                                 {"VSWRMax", sdbus::Variant(uint32_t{3})}});
    EXPECT_EQ(a.number(Scalar::AlarmDelay), 0);
    EXPECT_EQ(a.number(Scalar::MaxPowerLimit), 500);
    EXPECT_EQ(a.number(Scalar::MaxVswrLimit), 5000);
}

// Changes that arrive before the initial read are kept, but nothing is granted or targeted until
// that read.
TEST(AgentModel, GrantsAndTargetsNothingUntilTheInitialRead) {
    Agent a;
    a.model.onPropertiesChanged({{"SNMPCommunityReadOnly", text("public")},
                                 {"SNMPCommunityTrap", text("traps")},
                                 {"SNMPManagerAddress", list({"127.0.0.1"})}});
    EXPECT_TRUE(a.actions.log.empty());

    // The initial read merges with the earlier changes. It rebuilds targets before communities,
    // drops the blank address, and grants the read-only and trap communities stored from the
    // change.
    a.model.readAllProperties({{"SNMPCommunityReadWrite", text("private")},
                               {"SNMPManagerAddress", list({"", "127.0.0.2"})}});
    EXPECT_TRUE(a.model.inService());
    EXPECT_EQ(a.actions.log, (std::vector<std::string>{"targets", "communities"}));
    EXPECT_EQ(a.actions.targets, std::vector<std::string>{"127.0.0.2"});
    EXPECT_EQ(a.actions.trapCommunity, "traps");
    EXPECT_EQ(a.actions.communities.readOnly, "public");
    EXPECT_EQ(a.actions.communities.readWrite, "private");
    EXPECT_EQ(a.actions.communities.trap, "traps");
}

// With no community properties, every community falls back to one shared default text and no
// target is set.
TEST(AgentModel, InitialReadWithoutCommunitiesAppliesTheDefaults) {
    Agent a;
    a.model.readAllProperties({});
    EXPECT_EQ(a.actions.log, (std::vector<std::string>{"targets", "communities"}));
    EXPECT_TRUE(a.actions.targets.empty());
    EXPECT_EQ(a.actions.communities.readOnly, "qwzmtr");
    EXPECT_EQ(a.actions.communities.readWrite, "qwzmtr");
    EXPECT_EQ(a.actions.communities.trap, "qwzmtr");
}

// Each change rebuilds only what depends on it. The read-only and read-write communities rebuild
// communities alone; the trap community rebuilds communities and then targets; a manager list
// rebuilds targets alone.
TEST(AgentModel, CommunityAndManagerChangesRebuildWhatTheyAffect) {
    using Log = std::vector<std::string>;
    Agent a;
    a.start({{"SNMPManagerAddress", list({"127.0.0.1"})}});

    a.model.onPropertiesChanged({{"SNMPCommunityReadOnly", text("ro2")}});
    EXPECT_EQ(a.actions.log, Log{"communities"});
    EXPECT_EQ(a.actions.communities.readOnly, "ro2");

    a.actions.log.clear();
    a.model.onPropertiesChanged({{"SNMPCommunityReadWrite", text("rw2")}});
    EXPECT_EQ(a.actions.log, Log{"communities"});
    EXPECT_EQ(a.actions.communities.readWrite, "rw2");

    a.actions.log.clear();
    a.model.onPropertiesChanged({{"SNMPCommunityTrap", text("tr2")}});
    EXPECT_EQ(a.actions.log, (Log{"communities", "targets"}));
    EXPECT_EQ(a.actions.communities.trap, "tr2");
    EXPECT_EQ(a.actions.trapCommunity, "tr2");
    EXPECT_EQ(a.actions.targets, Log{"127.0.0.1"});

    a.actions.log.clear();
    a.model.onPropertiesChanged(
        {{"SNMPManagerAddress", list({"127.0.0.1", "", "127.0.0.3", "127.0.0.4", "", "127.0.0.6"})}});
    EXPECT_EQ(a.actions.log, Log{"targets"});
    EXPECT_EQ(a.actions.targets, (Log{"127.0.0.1", "127.0.0.3", "127.0.0.4"}));
    // A manager change keeps the trap community that was stored earlier.
    EXPECT_EQ(a.actions.trapCommunity, "tr2");
}

// Worked rounding: 12.25 W becomes 123 tenths, and -0.04 becomes 0. VSWR 2.125 becomes 213
// hundredths and -3.25 becomes -33 tenths. Each true flag reads 2 and each false flag reads 1, and
// the uptime argument is stored as given. A zero event mask sends nothing.
TEST(AgentModel, DataAvailableStoresRoundedValuesFlagsAndUptime) {
    Agent a;
    a.model.onDataAvailable(DataRecord{uint8_t{9}, 12.25, -0.04, 2.125, -3.25, true, false, true,
                                       false, true, uint8_t{0}},
                            4242);
    const std::pair<Scalar, int32_t> expected[] = {
        {Scalar::ForwardPower, 123}, {Scalar::ReflectedPower, 0}, {Scalar::Vswr, 213},
        {Scalar::Temperature, -33},  {Scalar::MinPowerAlarm, 2},  {Scalar::MaxPowerAlarm, 1},
        {Scalar::MinVswrAlarm, 2},   {Scalar::MaxVswrAlarm, 1},   {Scalar::PTTState, 2},
        {Scalar::UpTime, 4242},
    };
    for (const auto& [scalar, v] : expected) {
        SCOPED_TRACE(nameOf(scalar));
        EXPECT_EQ(a.number(scalar), v);
    }
    EXPECT_TRUE(a.actions.codes.empty());
}

// Bits 0 to 3 send codes 0 to 3, bit 4 sends code 8, and bits 5 to 7 send nothing. For example,
// 0xE6 has bits 1, 2, 5, 6 and 7 set, so it sends codes 1 and 2 only.
TEST(AgentModel, EventMaskSendsOneNotificationPerBitLowestFirst) {
    const std::pair<uint8_t, std::vector<int>> cases[] = {
        {0x1F, {0, 1, 2, 3, 8}}, {0x20, {}}, {0x09, {0, 3}}, {0x10, {8}}, {0xE6, {1, 2}},
    };
    for (const auto& [mask, codes] : cases) {
        SCOPED_TRACE(static_cast<int>(mask));
        Agent a;
        a.model.onDataAvailable(
            DataRecord{uint8_t{0}, 1.0, 0.0, 1.0, 20.0, false, false, false, false, false, mask},
            1);
        EXPECT_EQ(a.actions.codes, codes);
    }
}

TEST(AgentModel, LastThresholdMeasurementStoresMaxHoldAndClearsTimeOnZero) {
    // Fixing the zone to UTC makes the formatted hold time the same on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    Agent a;
    a.model.onLastThresholdMeasurement(12.25, -0.04, 2.125, 1700000000);
    EXPECT_EQ(a.number(Scalar::MaxHoldForwardPower), 123);
    EXPECT_EQ(a.number(Scalar::MaxHoldReflectedPower), 0);
    EXPECT_EQ(a.number(Scalar::MaxHoldVSWR), 213);
    EXPECT_EQ(a.value(Scalar::MaxHoldTime), ScalarValue("2023-11-14 22:13:20"));

    // A zero timestamp empties the time text, while the three measurements are still stored (1.0 W
    // becomes 10).
    a.model.onLastThresholdMeasurement(1.0, 0.5, 1.5, 0);
    EXPECT_EQ(a.number(Scalar::MaxHoldForwardPower), 10);
    EXPECT_EQ(a.value(Scalar::MaxHoldTime), ScalarValue(""));
}

// One checkValue call and the result it must give.
struct CheckCase {
    Scalar scalar;
    ScalarValue value;
    SetResult result;
};

TEST(AgentModel, CheckValueAcceptsOnlyEachScalarsRange) {
    constexpr auto Ok = SetResult::Ok;
    constexpr auto Bad = SetResult::WrongValue;
    const auto s = [](const std::string& t) { return ScalarValue(t); };
    Agent a;
    a.start();
    // After the change VSWRMax is 1.2, which rounds to 120 hundredths; this narrows the
    // MinVswrLimit window used below.
    a.model.onPropertiesChanged({{"VSWRMax", sdbus::Variant(1.2)}});
    ASSERT_EQ(a.number(Scalar::MaxVswrLimit), 120);

    // Name: 1 to 20 characters, not only spaces and not control characters; surrounding spaces are
    // allowed. MinVswrLimit must be at least 100 and below the current maximum, and MaxVswrLimit
    // above the current minimum and at most 10000. Power limits follow the same rule, with a
    // maximum of 100000.
    std::vector<CheckCase> cases = {
        {Scalar::Name, s(std::string(21, 'a')), SetResult::WrongLength},
        {Scalar::Name, s(""), SetResult::WrongLength},
        {Scalar::Name, s("   "), Bad},
        {Scalar::Name, s("\x01\x02"), Bad},
        {Scalar::Name, s(std::string(20, 'a')), Ok},
        {Scalar::Name, s("  Tx 1 "), Ok},
        {Scalar::Name, 5, SetResult::WrongType},
        // Limit pairs: against the other limit held now (VSWR 100..120, power 0..5000).
        {Scalar::MinVswrLimit, 150, Bad},
        {Scalar::MinVswrLimit, 120, Bad},
        {Scalar::MinVswrLimit, 110, Ok},
        {Scalar::MinVswrLimit, 100, Ok},
        {Scalar::MinVswrLimit, 99, Bad},
        {Scalar::MinVswrLimit, s("110"), SetResult::WrongType},
        {Scalar::MaxVswrLimit, 100, Bad},
        {Scalar::MaxVswrLimit, 101, Ok},
        {Scalar::MaxVswrLimit, 10000, Ok},
        {Scalar::MaxVswrLimit, 10001, Bad},
        {Scalar::MinPowerLimit, 0, Ok},
        {Scalar::MinPowerLimit, 4999, Ok},
        {Scalar::MinPowerLimit, 5000, Bad},
        {Scalar::MaxPowerLimit, 0, Bad},
        {Scalar::MaxPowerLimit, 1, Ok},
        {Scalar::MaxPowerLimit, 100000, Ok},
        {Scalar::MaxPowerLimit, 100001, Bad},
        {Scalar::PTTMode, 0, Bad},
        {Scalar::PTTMode, 1, Ok},
        {Scalar::PTTMode, 3, Ok},
        {Scalar::PTTMode, 4, Bad},
        {Scalar::AlarmDelay, 0, Ok},
        {Scalar::AlarmDelay, 10000, Ok},
        {Scalar::AlarmDelay, 10001, Bad},
        {Scalar::AlarmDelay, 20000, Bad},
        {Scalar::AlarmDelay, s("5"), SetResult::WrongType},
        {Scalar::ForwardMaxHoldThreshold, 0, Ok},
        {Scalar::ForwardMaxHoldThreshold, 100000, Ok},
        {Scalar::ForwardMaxHoldThreshold, 100001, Bad},
        {Scalar::MinSignalThreshold, 4, Bad},
        {Scalar::MinSignalThreshold, 5, Ok},
        {Scalar::MinSignalThreshold, 1000000, Ok},
        {Scalar::MinSignalThreshold, 1000001, Bad},
    };
    // Every on/off and mode flag takes only 1 or 2.
    for (const auto flag : {Scalar::AlarmEnable, Scalar::AlarmMode, Scalar::TrapsEnable,
                            Scalar::MaxHoldThresholdEnable}) {
        cases.insert(cases.end(), {{flag, 0, Bad}, {flag, 1, Ok}, {flag, 2, Ok}, {flag, 3, Bad}});
    }
    // Action scalars accept only 2; 0 and 1 are refused as wrong values.
    for (const auto action : {Scalar::ResetAlarms, Scalar::Zero}) {
        cases.insert(cases.end(), {{action, 0, Bad}, {action, 1, Bad}, {action, 2, Ok}});
    }
    // For the whole table: any writable number refuses negative values, including INT32_MIN, and
    // any read-only scalar answers NotWritable whatever the value type.
    for (const auto& info : scalarTable()) {
        if (info.writable && !info.isText) {
            cases.push_back({info.id, -1, Bad});
            cases.push_back({info.id, std::numeric_limits<int32_t>::min(), Bad});
        }
        if (!info.writable) {
            cases.push_back({info.id, 1, SetResult::NotWritable});
            cases.push_back({info.id, s("x"), SetResult::NotWritable});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << nameOf(c.scalar) << " " << testing::PrintToString(c.value));
        EXPECT_EQ(a.model.checkValue(c.scalar, c.value), c.result);
    }
    // Checking must never touch the sensor: no write and no method call for any case.
    EXPECT_TRUE(a.writer.writes.empty());
    EXPECT_TRUE(a.writer.methods.empty());
}

TEST(AgentModel, LimitCheckFollowsTheOtherLimitAfterASet) {
    Agent a;
    // At start 1.25 is truncated to 125, so MaxVswrLimit is 125 and a minimum of 150 is refused
    // first.
    a.start({{"VSWRMax", sdbus::Variant(1.25)}});
    EXPECT_EQ(a.model.checkValue(Scalar::MinVswrLimit, 150), SetResult::WrongValue);
    // The check reads the limit the model holds now, so a successful set at once moves the window
    // for its partner.
    ASSERT_EQ(a.model.setValue(Scalar::MaxVswrLimit, 200), SetResult::Ok);
    EXPECT_EQ(a.model.checkValue(Scalar::MinVswrLimit, 150), SetResult::Ok);
    ASSERT_EQ(a.model.setValue(Scalar::MinVswrLimit, 150), SetResult::Ok);
    EXPECT_EQ(a.model.checkValue(Scalar::MaxVswrLimit, 140), SetResult::WrongValue);
}

// An accepted set: the property written with its type and value, and what reads back after.
struct SetCase {
    // The scalar and the value given to setValue.
    Scalar scalar;
    ScalarValue value;
    // The sensor property that must be written, and its D-Bus type and value.
    const char* property;
    BusValue written;
    // The scalar's value after the write, which for Name is the trimmed text.
    ScalarValue readBack;
};

// Writes scale back to sensor units: 110 hundredths becomes 1.1 and 1234 tenths becomes 123.4.
// Byte settings are written one lower than their SNMP value, so PTTMode 3 is sent as byte 2.
std::vector<SetCase> acceptedSets() {
    return {
        {Scalar::Name, std::string("  Tx 1 "), "SensorName", std::string("Tx 1"),
         std::string("Tx 1")},
        {Scalar::MinVswrLimit, 110, "VSWRMin", 1.1, 110},
        {Scalar::MaxVswrLimit, 150, "VSWRMax", 1.5, 150},
        {Scalar::MinPowerLimit, 25, "ForwardMin", 2.5, 25},
        {Scalar::MaxPowerLimit, 1234, "ForwardMax", 123.4, 1234},
        {Scalar::ForwardMaxHoldThreshold, 75, "ForwardMaxHoldThreshold", 7.5, 75},
        {Scalar::MinSignalThreshold, 250, "MinSignalThreshold", 2.5, 250},
        {Scalar::PTTMode, 2, "PTTMode", uint8_t{1}, 2},
        {Scalar::PTTMode, 3, "PTTMode", uint8_t{2}, 3},
        {Scalar::AlarmEnable, 2, "AlarmEnable", uint8_t{1}, 2},
        {Scalar::AlarmEnable, 1, "AlarmEnable", uint8_t{0}, 1},
        {Scalar::AlarmMode, 1, "AlarmMode", uint8_t{0}, 1},
        {Scalar::AlarmMode, 2, "AlarmMode", uint8_t{1}, 2},
        {Scalar::TrapsEnable, 2, "SNMPTrapsEnable", uint8_t{1}, 2},
        {Scalar::MaxHoldThresholdEnable, 2, "MaxHoldThresholdEnable", uint8_t{1}, 2},
        {Scalar::AlarmDelay, 50, "AlarmDelay", uint32_t{50}, 50},
    };
}

// Each accepted set must pass checkValue, write exactly one property with the expected type, leave
// no method call, and read back at once.
TEST(AgentModel, AcceptedSetWritesItsPropertyAndReadsBack) {
    for (const auto& c : acceptedSets()) {
        SCOPED_TRACE(testing::Message()
                     << nameOf(c.scalar) << " " << testing::PrintToString(c.value));
        Agent a;
        a.start();
        ASSERT_EQ(a.model.checkValue(c.scalar, c.value), SetResult::Ok);
        EXPECT_EQ(a.model.setValue(c.scalar, c.value), SetResult::Ok);
        ASSERT_EQ(a.writer.writes.size(), 1u);
        EXPECT_EQ(a.writer.writes[0].property, c.property);
        EXPECT_EQ(decode(a.writer.writes[0].value), c.written);
        EXPECT_EQ(a.value(c.scalar), c.readBack);
        EXPECT_TRUE(a.writer.methods.empty());
    }
}

// When the write throws, setValue reports CommitFailed and no scalar moves, including the one
// being set.
TEST(AgentModel, FailedWriteReportsCommitFailedAndChangesNothing) {
    for (const auto& c : acceptedSets()) {
        SCOPED_TRACE(testing::Message()
                     << nameOf(c.scalar) << " " << testing::PrintToString(c.value));
        Agent a;
        a.start();
        const auto before = a.allValues();
        a.writer.fail = true;
        EXPECT_EQ(a.model.setValue(c.scalar, c.value), SetResult::CommitFailed);
        EXPECT_EQ(a.allValues(), before);
    }
}

// Setting 2 calls the sensor method instead of writing a property, and the scalar then reads 0. A
// throwing call gives CommitFailed.
TEST(AgentModel, ResetAndZeroCallTheirMethodsAndReadZero) {
    const std::pair<Scalar, const char*> cases[] = {
        {Scalar::ResetAlarms, "resetAlarm"},
        {Scalar::Zero, "zeroSensor"},
    };
    for (const auto& [scalar, method] : cases) {
        SCOPED_TRACE(method);
        Agent a;
        a.start();
        EXPECT_EQ(a.model.setValue(scalar, 2), SetResult::Ok);
        EXPECT_EQ(a.writer.methods, std::vector<std::string>{method});
        EXPECT_TRUE(a.writer.writes.empty());
        EXPECT_EQ(a.number(scalar), 0);

        a.writer.fail = true;
        EXPECT_EQ(a.model.setValue(scalar, 2), SetResult::CommitFailed);
    }
}

// Sets count as disabled for 0 and for 2. Every set, actions included, is then refused as
// NotWritable without touching the sensor or any value.
TEST(AgentModel, SetsDisabledRefuseEveryWriteAsNotWritable) {
    for (const uint8_t setsEnable : {0, 2}) {
        SCOPED_TRACE(static_cast<int>(setsEnable));
        Agent a;
        a.model.readAllProperties({{"SNMPSetsEnable", byte(setsEnable)}});
        const auto before = a.allValues();
        // The value check still runs first: an out-of-range value is a wrong value.
        EXPECT_EQ(a.model.checkValue(Scalar::AlarmDelay, 20000), SetResult::WrongValue);
        for (const auto& c : acceptedSets()) {
            EXPECT_EQ(a.model.setValue(c.scalar, c.value), SetResult::NotWritable)
                << nameOf(c.scalar);
        }
        EXPECT_EQ(a.model.setValue(Scalar::ResetAlarms, 2), SetResult::NotWritable);
        EXPECT_EQ(a.model.setValue(Scalar::Zero, 2), SetResult::NotWritable);
        EXPECT_TRUE(a.writer.writes.empty());
        EXPECT_TRUE(a.writer.methods.empty());
        EXPECT_EQ(a.allValues(), before);
    }
}

// Indexes run from 1 to 5. Each write sends the whole five-slot list with only the given slot
// changed, and blanks fill the slots that had no address.
TEST(AgentModel, SetManagerAddressWritesTheWholeListWithOneEntryReplaced) {
    using List = std::vector<std::string>;
    Agent a;
    a.start({{"SNMPManagerAddress", list({"127.0.0.1", "127.0.0.2"})}});

    EXPECT_TRUE(a.model.setManagerAddress(4, "127.0.0.9"));
    ASSERT_EQ(a.writer.writes.size(), 1u);
    EXPECT_EQ(a.writer.writes[0].property, "SNMPManagerAddress");
    EXPECT_EQ(decode(a.writer.writes[0].value),
              BusValue(List{"127.0.0.1", "127.0.0.2", "", "127.0.0.9", ""}));
    // The model's list follows the sensor's change signal, not the write.
    EXPECT_EQ(a.model.managerAddresses().entries(), (List{"127.0.0.1", "127.0.0.2", "", "", ""}));

    // The second write starts again from the model's list, not from the first write, so slot 4 is
    // blank again and slot 1 is cleared.
    EXPECT_TRUE(a.model.setManagerAddress(1, ""));
    EXPECT_EQ(decode(a.writer.writes[1].value), BusValue(List{"", "127.0.0.2", "", "", ""}));

    // Index 0 and index 6 lie outside 1 to 5; they return false and write nothing, which the count
    // of two writes confirms.
    for (const size_t index : {0, 6}) {
        EXPECT_FALSE(a.model.setManagerAddress(index, "127.0.0.7")) << index;
    }
    EXPECT_EQ(a.writer.writes.size(), 2u);

    a.writer.fail = true;
    // A failing bus write is not turned into false: the sdbus::Error reaches the caller.
    EXPECT_THROW(a.model.setManagerAddress(2, "127.0.0.8"), sdbus::Error);
}

}  // namespace
