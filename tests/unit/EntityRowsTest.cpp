// The rows the agent shows in the entity tables: what they take from the sensor model, when a
// sensor's status is ok, and when the physical rows count as changed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "EntityRows.hpp"

namespace {

using namespace entity;

// Agent actions that do nothing; these tests only read rows.
class NoActions : public AgentActions {
  public:
    void applyCommunities(const Communities&) override {}
    void applyTrapTargets(const std::vector<std::string>&, const std::string&) override {}
    void sendNotification(int) override {}
};

class NoWriter : public SensorWriter {
  public:
    // Completes every write at once.
    void write(const SensorWrite&, std::chrono::microseconds, Done done) override {
        done(WriteOutcome::Done);
    }
};

// A record with the four readings and every flag and byte false or zero.
DataRecord reading(double forward, double reflected, double vswr, double temperature) {
    return DataRecord{uint8_t{0}, forward, reflected, vswr,  temperature, false,
                      false,      false,   false,     false, uint8_t{0}};
}

// One model (the model is one per process) whose readings are stamped with `clock`.
struct Unit {
    // The clock lambda reads the member at call time, so each reading is stamped with whatever
    // clock holds when it arrives.
    Unit() {
        model.setReadingClock([this] { return clock; });
        model.readAllProperties(
            {{"Model", sdbus::Variant(std::string("7120E"))},
             {"Serial", sdbus::Variant(std::string("SN-1"))},
             {"SensorName", sdbus::Variant(std::string("Mast A"))},
             {"SensorApplicationVersion", sdbus::Variant(std::string("3.2.0"))}});
        model.setFirmwareVersion("fw-1");
    }
    // The clock is set first so the record below is stamped with time.
    void readAt(uint32_t time, const DataRecord& record = reading(10, 1, 1.5, 30)) {
        clock = time;
        model.onDataAvailable(record, 0);
    }

    NoActions actions;
    NoWriter writer;
    SensorModel model{actions, writer};
    uint32_t clock = 0;
};

TEST(EntityRows, TheUnitCarriesTheSensorsIdentityAndHoldsFourSensors) {
    Unit unit;
    const auto rows = physicalRows(unit.model);
    // One chassis row at index 1, then one row per sensor at indices 2 to 5, each contained in
    // index 1 at positions 1 to 4.
    ASSERT_EQ(rows.size(), 5u);
    const auto& u = rows[0];
    EXPECT_EQ(u.index, 1);
    EXPECT_EQ(u.physicalClass, kClassChassis);
    EXPECT_EQ(u.containedIn, 0);
    EXPECT_EQ(u.parentRelPos, -1);
    // The description carries the model in lower case.
    EXPECT_NE(u.descr.find("7120e"), std::string::npos) << u.descr;
    EXPECT_EQ(u.name, "Mast A");
    EXPECT_EQ(u.modelName, "7120E");
    EXPECT_EQ(u.serialNum, "SN-1");
    EXPECT_EQ(u.firmwareRev, "fw-1");
    EXPECT_EQ(u.softwareRev, "3.2.0");
    EXPECT_EQ(u.mfgName, "Talvik");
    EXPECT_EQ(u.isFru, kFalse);
    // The manufacturing date is eight zero bytes.
    EXPECT_EQ(u.mfgDate, std::string(8, '\0'));

    const char* names[] = {"Forward power", "Reflected power", "VSWR", "Temperature"};
    for (int32_t i = 0; i < kSensorCount; ++i) {
        const auto& s = rows[i + 1];
        EXPECT_EQ(s.index, i + 2);
        EXPECT_EQ(s.name, names[i]);
        EXPECT_FALSE(s.descr.empty());
        EXPECT_EQ(s.physicalClass, kClassSensor);
        EXPECT_EQ(s.containedIn, 1);
        EXPECT_EQ(s.parentRelPos, i + 1);
        EXPECT_EQ(s.vendorType, agentoids::kZeroDotZero);
        EXPECT_EQ(s.isFru, kFalse);
    }
}

struct SensorCase {
    Scalar scalar;  // the private scalar showing the same reading
    int32_t type;
    std::string units;
    double physical;  // the reading in its unit
};

TEST(EntityRows, SensorValuesAreThePrivateScalarsAndTheirPrecisionGivesThePhysicalValue) {
    Unit unit;
    unit.readAt(500, reading(12.34, 0.56, 1.5, 31.25));
    const SensorCase cases[] = {
        {Scalar::ForwardPower, kTypeWatts, "W", 12.34},
        {Scalar::ReflectedPower, kTypeWatts, "W", 0.56},
        {Scalar::Vswr, kTypeOther, "VSWR", 1.5},
        {Scalar::Temperature, kTypeCelsius, "C", 31.25},
    };
    // Readings stamped at 500 and rows built at 520, well inside the freshness window.
    const auto rows = sensorRows(unit.model, 520);
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const auto& c = cases[i];
        EXPECT_EQ(r.index, static_cast<int32_t>(i) + 2);
        EXPECT_EQ(r.type, c.type) << c.units;
        EXPECT_EQ(r.scale, kScaleUnits);
        EXPECT_EQ(r.unitsDisplay, c.units);
        EXPECT_EQ(r.value, std::get<int32_t>(*unit.model.getValue(c.scalar))) << c.units;
        // A precision p means value times 10^-p gives the physical reading to within half a step;
        // for instance, a precision of 2 with a value of 1234 gives 12.34.
        const double step = std::pow(10.0, -r.precision);
        EXPECT_NEAR(r.value * step, c.physical, step / 2 + 1e-9) << c.units;
        EXPECT_EQ(r.operStatus, kStatusOk);
        EXPECT_EQ(r.valueTimeStamp, 500u);
        EXPECT_EQ(r.valueUpdateRateMs, 100u);
    }
}

TEST(EntityRows, ValuesBeyondTheSensorValueRangeStayAtItsLimits) {
    Unit unit;
    unit.readAt(1, reading(2e8, -2e8, 1.5, 25));
    const auto rows = sensorRows(unit.model, 1);
    // The scaled 2e8 and -2e8 do not fit, so the values stay at plus and minus 1000000000.
    EXPECT_EQ(rows[0].value, 1000000000);
    EXPECT_EQ(rows[1].value, -1000000000);
}

struct FreshnessCase {
    std::optional<uint32_t> readingAt;
    uint32_t now;
    int32_t status;
    uint32_t stamp;
};

TEST(EntityRows, StatusIsOkOnlyWhileTheLastReadingIsYoungerThanTwoSeconds) {
    // A row is ok while now minus the reading's time is below 200: 1199 gives 199 and 1200 gives
    // 200. The subtraction wraps in 32 bits, so 0xFFFFFF80 to 0x40 is 0x80 + 0x40 = 192, still ok,
    // while 0x48 gives 200. The stamp stays at the reading's time either way.
    const FreshnessCase cases[] = {
        {std::nullopt, 0, kStatusUnavailable, 0},  // nothing read yet
        {1000, 1000, kStatusOk, 1000},
        {1000, 1199, kStatusOk, 1000},
        {1000, 1200, kStatusUnavailable, 1000},
        {1000, 90000, kStatusUnavailable, 1000},
        {0xFFFFFF80u, 0x40, kStatusOk, 0xFFFFFF80u},  // across the uptime's wrap
        {0xFFFFFF80u, 0x48, kStatusUnavailable, 0xFFFFFF80u},
    };
    for (const auto& c : cases) {
        Unit unit;
        // Without a reading, every row is unavailable with stamp 0.
        if (c.readingAt) unit.readAt(*c.readingAt);
        for (const auto& row : sensorRows(unit.model, c.now)) {
            EXPECT_EQ(row.operStatus, c.status) << c.readingAt.value_or(0) << " at " << c.now;
            EXPECT_EQ(row.valueTimeStamp, c.stamp);
        }
    }
}

TEST(EntityRows, TheChangeTimeMovesWhenTheIdentityChangesAndNotWithReadings) {
    Unit unit;
    ChangeTracker changes;
    // Feeds the current physical rows to the tracker and returns the time of the last change it
    // saw.
    const auto lookAt = [&](uint32_t now) {
        changes.observe(physicalRows(unit.model), now);
        return changes.lastChange();
    };
    EXPECT_EQ(lookAt(10), 10u);  // the rows appear
    // A new reading leaves the physical rows unchanged, so the change time stays at 10.
    unit.readAt(15, reading(40, 2, 1.6, 35));
    EXPECT_EQ(lookAt(20), 10u);
    unit.model.onPropertiesChanged({{"SensorName", sdbus::Variant(std::string("Mast B"))}});
    EXPECT_EQ(lookAt(30), 30u);
    EXPECT_EQ(lookAt(40), 30u);
    unit.model.setFirmwareVersion("fw-2");
    EXPECT_EQ(lookAt(50), 50u);
    unit.model.readAllProperties({{"Serial", sdbus::Variant(std::string("SN-2"))}});
    EXPECT_EQ(lookAt(60), 60u);
    // Reading the same serial again changes nothing, so 60 stays.
    unit.model.readAllProperties({{"Serial", sdbus::Variant(std::string("SN-2"))}});
    EXPECT_EQ(lookAt(70), 60u);
}

}  // namespace
