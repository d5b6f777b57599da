#pragma once

#include <sdbus-c++/Types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ManagerAddressList.hpp"
#include "Scalars.hpp"
#include "SetRequest.hpp"

// The three community strings that decide SNMP access.
struct Communities {
    std::string readOnly;
    std::string readWrite;
    std::string trap;
    // Whether v1 and v2c requests are served at all.
    bool v1v2c = true;
};

// What the model asks of the SNMP engine.
class AgentActions {
  public:
    virtual ~AgentActions() = default;
    virtual void applyCommunities(const Communities& communities) = 0;
    virtual void applyTrapTargets(const std::vector<std::string>& addresses,
                                  const std::string& trapCommunity) = 0;
    // One notification for an event code of the measurement signal.
    virtual void sendNotification(int eventCode) = 0;
    // The SNMPv3 user whose informs replace the v2c notifications; empty for none.
    virtual void applyNotifyUser(const std::string& /*user*/) {}
};

// The DataAvailable record: zero byte, forward, reflected, VSWR, temperature, four alarm states,
// PTT, event bits.
using DataRecord =
    sdbus::Struct<uint8_t, double, double, double, double, bool, bool, bool, bool, bool, uint8_t>;

using PropertyMap = std::map<std::string, sdbus::Variant>;

// The agent's copy of the sensor's state, as scaled integers and flags (1 off, 2 on). It answers
// every MIB read, checks and applies every set, and turns settings changes and alarm events into
// work for the SNMP engine. Confined to the agent's one SNMP thread: the bus callbacks that feed it
// run on that thread too, so its fields need no lock.
class SensorModel {
  public:
    SensorModel(AgentActions& actions, SensorWriter& writer);
    ~SensorModel();
    SensorModel(const SensorModel&) = delete;
    SensorModel& operator=(const SensorModel&) = delete;

    // Stores every setting read from the sensor (truncating conversions), rebuilds the trap
    // targets and then the access control. Until the first call the engine grants no access.
    void readAllProperties(const PropertyMap& properties);
    bool inService() const { return inService_; }
    void onPropertiesChanged(const PropertyMap& changed);
    void onDataAvailable(const DataRecord& record, uint32_t uptimeSeconds);
    void onLastThresholdMeasurement(double forward, double reflected, double vswr, uint64_t time);
    void setFirmwareVersion(std::string version) {
        firmwareVersion_ = std::move(version);
        ++identityRevision_;
    }
    // Advances whenever the texts that identify the unit (name, model, serial, versions) may have
    // changed, so a reader compares them only then.
    uint64_t identityRevision() const { return identityRevision_; }
    // Stamps every DataAvailable from now on: the agent's uptime in centiseconds (sysUpTime).
    void setReadingClock(std::function<uint32_t()> clock) { readingClock_ = std::move(clock); }
    // The reading clock's time of the last DataAvailable; none before the first.
    std::optional<uint32_t> lastReadingTime() const { return lastReadingTime_; }

    std::optional<ScalarValue> getValue(Scalar scalar) const;
    // A binding's own check, made before anything changes: syntax, length and range. How the
    // limits of a pair stand to each other is the request's check (SetRequest).
    SetResult checkValue(Scalar scalar, const ScalarValue& value) const;
    bool setsEnabled() const { return setsEnable_ == kOn; }
    // The write an accepted value makes: the property and its bus value, or the method.
    SensorWrite writeFor(Scalar scalar, const ScalarValue& value) const;
    // The sensor's own value of a property the agent writes, as last read or announced; none
    // before the first read.
    std::optional<sdbus::Variant> sensorValue(const std::string& property) const;

    // Writes a checked request to the sensor, one step after another within `writeLimits`:
    // after a failed step nothing more is sent and the steps before it (and the failed one,
    // when its answer never came) are put back. `done` receives the failed bindings, none when
    // everything was written; only then does the model take the request's values.
    void commit(const SetRequest& request, std::function<void(const BindingErrors&)> done);
    void setWriteLimits(WriteLimits limits) { writeLimits_ = limits; }
    void setWriteClock(std::function<std::chrono::steady_clock::time_point()> clock) {
        writeClock_ = std::move(clock);
    }

    const ManagerAddressList& managerAddresses() const { return managers_; }

    static constexpr int32_t kOff = 1;
    static constexpr int32_t kOn = 2;

  private:
    void applyCommunities();
    void applyTrapTargets();
    void storeInitial(const PropertyMap& p);
    void storeChange(const std::string& name, const sdbus::Variant& value);
    void storeCommunity(const std::string& name, const sdbus::Variant& value);
    void storeSnmpV3(const std::string& name, const sdbus::Variant& value);
    struct ScaledSetting {
        int32_t SensorModel::*field;
        double factor;
    };
    static const std::map<std::string, ScaledSetting>& scaledSettings();
    static const std::map<std::string, int32_t SensorModel::*>& byteFlags();
    void keepSensorValue(const std::string& name, const sdbus::Variant& value);
    friend class WriteRun;

    AgentActions& actions_;
    SensorWriter& writer_;
    bool inService_ = false;
    uint64_t identityRevision_ = 0;

    std::string firmwareVersion_;
    std::string sensorName_;
    std::string model_;
    std::string serial_;
    int32_t vswrLowLimit_ = 100;
    int32_t lowVswrAlarm_ = kOff;
    int32_t vswrHighLimit_ = 5000;
    int32_t highVswrAlarm_ = kOff;
    int32_t powerLowLimit_ = 0;
    int32_t lowPowerAlarm_ = kOff;
    int32_t powerHighLimit_ = 5000;
    int32_t highPowerAlarm_ = kOff;
    int32_t forwardPower_ = 0;
    int32_t reflectedPower_ = 0;
    int32_t vswr_ = 100;
    int32_t alarmEnable_ = kOff;
    int32_t alarmMode_ = kOn;
    ManagerAddressList managers_;
    uint32_t alarmDelay_ = 0;
    int32_t trapsEnable_ = kOff;
    int32_t setsEnable_ = kOff;
    Communities communities_;
    std::string notifyUser_;
    std::string calDate_ = "<not calibrated>";
    std::string appVersion_;
    int32_t minSignalThreshold_ = 5;
    int32_t temperature_ = 0;
    uint32_t uptime_ = 0;
    int32_t maxHoldThresholdEnable_ = kOff;
    int32_t forwardMaxHoldThreshold_ = 500;
    std::string maxHoldTime_;
    int32_t maxHoldForward_ = 0;
    int32_t maxHoldReflected_ = 0;
    int32_t maxHoldVswr_ = 100;
    int32_t pttMode_ = 1;
    int32_t pttState_ = kOff;
    std::function<uint32_t()> readingClock_;
    std::optional<uint32_t> lastReadingTime_;
    PropertyMap sensorValues_;  // of the properties the agent writes, to put them back exactly
    WriteLimits writeLimits_;
    std::function<std::chrono::steady_clock::time_point()> writeClock_ =
        std::chrono::steady_clock::now;
};

// The firmware version named by the software-update system's artifact file: the text after the
// first '=' of its first line (the whole line when it has none); the template when the file
// cannot be read.
std::string readFirmwareVersion(const std::string& path);
inline constexpr const char* kFirmwareVersionTemplate = "talvik-7120e-xxxxxxx-0.0.yyyymmdd.n";
