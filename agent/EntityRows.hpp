#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AgentOids.hpp"
#include "SensorModel.hpp"

// What the agent shows in ENTITY-MIB's physical table and ENTITY-SENSOR-MIB's sensor table, built
// from the model, free of Net-SNMP. Times are the agent's uptime in centiseconds (sysUpTime).
namespace entity {

// Index 1 is the unit; its sensors follow from index 2 in this order.
inline constexpr int32_t kUnitIndex = 1;
enum class Sensor { Forward, Reflected, Vswr, Temperature };
inline constexpr int32_t kSensorCount = 4;
inline constexpr int32_t sensorIndex(Sensor s) { return kUnitIndex + 1 + static_cast<int32_t>(s); }

// PhysicalClass, TruthValue, EntitySensorDataType, EntitySensorDataScale, EntitySensorStatus.
inline constexpr int32_t kClassChassis = 3;
inline constexpr int32_t kClassSensor = 8;
inline constexpr int32_t kFalse = 2;
inline constexpr int32_t kTypeOther = 1;
inline constexpr int32_t kTypeWatts = 6;
inline constexpr int32_t kTypeCelsius = 8;
inline constexpr int32_t kScaleUnits = 9;
inline constexpr int32_t kStatusOk = 1;
inline constexpr int32_t kStatusUnavailable = 2;

// A reading is current for less than this long after its DataAvailable (2 s).
inline constexpr uint32_t kFreshTicks = 200;

// One row of entPhysicalTable, every column from entPhysicalDescr (2) to entPhysicalUris (18).
struct PhysicalRow {
    int32_t index;
    std::string descr;
    agentoids::Oid vendorType;
    int32_t containedIn;
    int32_t physicalClass;
    int32_t parentRelPos;
    std::string name;
    std::string hardwareRev;
    std::string firmwareRev;
    std::string softwareRev;
    std::string serialNum;
    std::string mfgName;
    std::string modelName;
    std::string alias;
    std::string assetId;
    int32_t isFru;
    std::string mfgDate;  // DateAndTime: eight zero octets when unknown
    std::string uris;

    bool operator==(const PhysicalRow& other) const;
    bool operator!=(const PhysicalRow& other) const { return !(*this == other); }
};

// One row of entPhySensorTable, columns 1 to 8.
struct SensorRow {
    int32_t index;
    int32_t type;
    int32_t scale;
    int32_t precision;
    int32_t value;  // the model's scaled integer, as the private scalars show it
    int32_t operStatus;
    std::string unitsDisplay;
    uint32_t valueTimeStamp;  // when the reading arrived; 0 before the first
    uint32_t valueUpdateRateMs;
};

// The unit, then its four sensors.
std::vector<PhysicalRow> physicalRows(const SensorModel& model);
// The four sensors at `now`: ok while the last reading is current, unavailable otherwise.
std::vector<SensorRow> sensorRows(const SensorModel& model, uint32_t now);

// entLastChangeTime: when the physical rows last changed.
class ChangeTracker {
  public:
    // Compares `rows` with those last seen (none before the first look); a difference is a
    // change at `now`.
    void observe(const std::vector<PhysicalRow>& rows, uint32_t now);
    uint32_t lastChange() const { return lastChange_; }

  private:
    std::vector<PhysicalRow> seen_;
    uint32_t lastChange_ = 0;
};

}  // namespace entity
