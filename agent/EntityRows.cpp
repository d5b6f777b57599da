/*
 * Builds the entity rows from the model: one chassis row for the unit followed by one row per
 * kSensors entry in table order, and one sensor-table row per entry with its value, status and
 * timestamp. A missing or mistyped model value becomes empty text or 0, so rows are always
 * complete. ChangeTracker compares whole row sets and stamps the time only when one differs.
 */
#include "EntityRows.hpp"

#include <algorithm>
#include <tuple>

#include "SensorBus.hpp"

namespace entity {

namespace {

constexpr const char* kManufacturer = "Talvik";
constexpr const char* kUnitDescr = "Talvik 7120e in-line RF power sensor";
// Eight zero octets, ENTITY-MIB's value for an unknown manufacturing date.
const std::string kUnknownDate(8, '\0');
// EntitySensorValue's range.
constexpr int32_t kValueLimit = 1000000000;

// Pairs each sensor with the model scalar it reads and its table metadata; with precision 1 a
// scaled value of 1234 reads as 123.4 W.
struct SensorKind {
    Sensor sensor;
    Scalar reading;
    const char* name;
    const char* descr;
    int32_t type;
    int32_t precision;  // decimal places of the model's scaled integer
    const char* units;
};

// Power and temperature are held in tenths, VSWR in hundredths.
const SensorKind kSensors[kSensorCount] = {
    {Sensor::Forward, Scalar::ForwardPower, "Forward power", "Forward RF power detector",
     kTypeWatts, 1, "W"},
    {Sensor::Reflected, Scalar::ReflectedPower, "Reflected power", "Reflected RF power detector",
     kTypeWatts, 1, "W"},
    {Sensor::Vswr, Scalar::Vswr, "VSWR", "Voltage standing wave ratio of the line", kTypeOther, 2,
     "VSWR"},
    {Sensor::Temperature, Scalar::Temperature, "Temperature", "Sensor head temperature",
     kTypeCelsius, 1, "C"},
};

std::string text(const SensorModel& model, Scalar scalar) {
    const auto value = model.getValue(scalar);
    // A missing value or one of another type gives empty text rather than failing the row.
    const auto* s = value ? std::get_if<std::string>(&*value) : nullptr;
    return s ? *s : std::string();
}

int32_t number(const SensorModel& model, Scalar scalar) {
    const auto value = model.getValue(scalar);
    // A missing or non-integer value reads as 0.
    const auto* n = value ? std::get_if<int32_t>(&*value) : nullptr;
    return n ? *n : 0;
}

PhysicalRow unitRow(const SensorModel& model) {
    // containedIn 0 and parentRelPos -1 mark the unit as the top entity that the sensor rows point
    // to.
    return {kUnitIndex,
            kUnitDescr,
            agentoids::kEnterprise,
            0,
            kClassChassis,
            -1,
            text(model, Scalar::Name),
            "",
            text(model, Scalar::FirmwareVersion),
            text(model, Scalar::AppVersion),
            text(model, Scalar::Serial),
            kManufacturer,
            text(model, Scalar::Model),
            "",
            "",
            kFalse,
            kUnknownDate,
            ""};
}

PhysicalRow sensorPhysicalRow(const SensorKind& kind) {
    return {sensorIndex(kind.sensor),
            kind.descr,
            agentoids::kZeroDotZero,
            kUnitIndex,
            kClassSensor,
            static_cast<int32_t>(kind.sensor) + 1,
            kind.name,
            "",
            "",
            "",
            "",
            kManufacturer,
            "",
            "",
            "",
            kFalse,
            kUnknownDate,
            ""};
}

// Modular, so the wrap of the 32-bit uptime does not age a reading.
bool current(const std::optional<uint32_t>& readingTime, uint32_t now) {
    // Without a reading it is never current; after a wrap, a reading at 4294967200 and now at 100
    // gives 100 - 4294967200 = 196 ticks in uint32_t arithmetic.
    return readingTime && now - *readingTime < kFreshTicks;
}

}  // namespace

bool PhysicalRow::operator==(const PhysicalRow& o) const {
    const auto fields = [](const PhysicalRow& r) {
        // Every field takes part; a field left out here would change without moving
        // entLastChangeTime.
        return std::tie(r.index, r.descr, r.vendorType, r.containedIn, r.physicalClass,
                        r.parentRelPos, r.name, r.hardwareRev, r.firmwareRev, r.softwareRev,
                        r.serialNum, r.mfgName, r.modelName, r.alias, r.assetId, r.isFru, r.mfgDate,
                        r.uris);
    };
    return fields(*this) == fields(o);
}

std::vector<PhysicalRow> physicalRows(const SensorModel& model) {
    std::vector<PhysicalRow> rows{unitRow(model)};
    for (const auto& kind : kSensors) rows.push_back(sensorPhysicalRow(kind));
    return rows;
}

std::vector<SensorRow> sensorRows(const SensorModel& model, uint32_t now) {
    const auto readingTime = model.lastReadingTime();
    // All sensors share one reading time, so they share one status.
    const int32_t status = current(readingTime, now) ? kStatusOk : kStatusUnavailable;
    std::vector<SensorRow> rows;
    for (const auto& kind : kSensors) {
        // Values are clamped to ±1000000000, the timestamp is 0 before any reading, and the update
        // rate is the bus's pause between cycles.
        rows.push_back({sensorIndex(kind.sensor), kind.type, kScaleUnits, kind.precision,
                        std::clamp(number(model, kind.reading), -kValueLimit, kValueLimit), status,
                        kind.units, readingTime.value_or(0),
                        static_cast<uint32_t>(sensorbus::kCyclePauseMs)});
    }
    return rows;
}

void ChangeTracker::observe(const std::vector<PhysicalRow>& rows, uint32_t now) {
    // Equal rows leave the change time alone, so repeated looks at unchanged rows never advance
    // it.
    if (rows == seen_) return;
    seen_ = rows;
    lastChange_ = now;
}

}  // namespace entity
