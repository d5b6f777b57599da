/*
 * Keeps the agent's copy of the sensor's settings and readings. It is fed by readAllProperties at
 * start, onPropertiesChanged afterwards and the two measurement signals. Start values and changes
 * are converted by different rules through name tables of member pointers. Changes that affect
 * access or notification targets go to AgentActions, but only once the first full read has set
 * inService_.
 */
#include "SensorModel.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "Scaling.hpp"

namespace {

using scaling::kPower;
using scaling::kRatio;

// The single live model. The constructor exits the process if a second one is made while one
// exists, and the destructor clears it.
SensorModel* instance = nullptr;

// Returns false and leaves out untouched when the property is absent or of another type, so a
// missing property keeps the member's default.
template <typename T>
bool fetch(const PropertyMap& p, const char* name, T& out) {
    const auto it = p.find(name);
    if (it == p.end()) return false;
    try {
        out = it->second.get<T>();
        return true;
    } catch (const sdbus::Error&) {
        return false;  // a mistyped value leaves the field as it was
    }
}

int32_t flag(bool on) { return on ? SensorModel::kOn : SensorModel::kOff; }

// The properties the agent writes, with their bus types.
const std::map<std::string, std::string>& writtenProperties() {
    // Only these properties are remembered in sensorValues_, and only when their bus type matches
    // the string here; for example, AlarmDelay must arrive as "u".
    static const std::map<std::string, std::string> table{
        {"SensorName", "s"},
        {"VSWRMin", "d"},
        {"VSWRMax", "d"},
        {"ForwardMin", "d"},
        {"ForwardMax", "d"},
        {"ForwardMaxHoldThreshold", "d"},
        {"MinSignalThreshold", "d"},
        {"PTTMode", "y"},
        {"AlarmEnable", "y"},
        {"AlarmMode", "y"},
        {"SNMPTrapsEnable", "y"},
        {"MaxHoldThresholdEnable", "y"},
        {"AlarmDelay", "u"},
        {"SNMPManagerAddress", "as"},
    };
    return table;
}

}  // namespace

// Settings held as scaled integers: truncated when read at start, rounded when they change.
const std::map<std::string, SensorModel::ScaledSetting>& SensorModel::scaledSettings() {
    // Example: ForwardMax of 50.06 W stores 500 when read at start. The same value announced as a
    // change stores 501.
    static const std::map<std::string, ScaledSetting> table{
        {"ForwardMin", {&SensorModel::powerLowLimit_, kPower}},
        {"ForwardMax", {&SensorModel::powerHighLimit_, kPower}},
        {"VSWRMin", {&SensorModel::vswrLowLimit_, kRatio}},
        {"VSWRMax", {&SensorModel::vswrHighLimit_, kRatio}},
        {"MinSignalThreshold", {&SensorModel::minSignalThreshold_, kRatio}},
        {"ForwardMaxHoldThreshold", {&SensorModel::forwardMaxHoldThreshold_, kPower}},
    };
    return table;
}

// On/off settings sent as a byte: b + 1 when read at start, on only for 1 when they change.
const std::map<std::string, int32_t SensorModel::*>& SensorModel::byteFlags() {
    // Example: at start, byte 1 stores 2 (kOn) and byte 0 stores 1 (kOff). As a change, byte 2
    // gives kOff, whereas the start rule would store 3.
    static const std::map<std::string, int32_t SensorModel::*> table{
        {"SNMPTrapsEnable", &SensorModel::trapsEnable_},
        {"SNMPSetsEnable", &SensorModel::setsEnable_},
        {"MaxHoldThresholdEnable", &SensorModel::maxHoldThresholdEnable_},
    };
    return table;
}

SensorModel::SensorModel(AgentActions& actions, SensorWriter& writer)
    : actions_(actions), writer_(writer) {
    if (instance != nullptr) {
        std::printf("\nERROR - More than one SensorModel instance created.\n");
        std::fflush(stdout);
        std::exit(1);
    }
    instance = this;
    // These strings stand until the full read or a community change replaces them. Before then
    // applyCommunities does nothing, since inService_ is false.
    communities_ = {"qwzmtr", "qwzmtr", "qwzmtr"};
}

SensorModel::~SensorModel() { instance = nullptr; }

void SensorModel::readAllProperties(const PropertyMap& p) {
    // Raw copies are taken before conversion, for every written property present in the read.
    for (const auto& [name, value] : p) keepSensorValue(name, value);
    storeInitial(p);
    ++identityRevision_;
    // inService_ is set before the apply calls because each one does nothing while it is false.
    // The trap targets are applied before the communities.
    inService_ = true;
    actions_.applyNotifyUser(notifyUser_);
    applyTrapTargets();
    applyCommunities();
}

void SensorModel::storeInitial(const PropertyMap& p) {
    fetch(p, "Model", model_);
    fetch(p, "Serial", serial_);
    fetch(p, "CalDate", calDate_);
    fetch(p, "SensorApplicationVersion", appVersion_);
    fetch(p, "SensorName", sensorName_);
    uint8_t byte = 0;
    if (fetch(p, "AlarmEnable", byte)) alarmEnable_ = static_cast<uint8_t>(byte + 1);
    if (fetch(p, "AlarmMode", byte)) alarmMode_ = static_cast<uint8_t>(byte + 1);
    for (const auto& [name, setting] : scaledSettings()) {
        double value = 0;
        if (fetch(p, name.c_str(), value)) {
            this->*setting.field = scaling::truncated(value, setting.factor);
        }
    }
    std::vector<std::string> addresses;
    if (fetch(p, "SNMPManagerAddress", addresses)) managers_.assign(addresses);
    fetch(p, "SNMPCommunityReadOnly", communities_.readOnly);
    fetch(p, "SNMPCommunityReadWrite", communities_.readWrite);
    fetch(p, "SNMPCommunityTrap", communities_.trap);
    if (fetch(p, "SNMPv1v2cEnable", byte)) communities_.v1v2c = byte != 0;
    fetch(p, "SNMPv3NotifyUser", notifyUser_);
    for (const auto& [name, field] : byteFlags()) {
        if (fetch(p, name.c_str(), byte)) this->*field = static_cast<uint8_t>(byte + 1);
    }
    fetch(p, "AlarmDelay", alarmDelay_);
    if (fetch(p, "PTTMode", byte)) pttMode_ = static_cast<uint8_t>(byte + 1);
}

void SensorModel::onPropertiesChanged(const PropertyMap& changed) {
    for (const auto& [name, value] : changed) {
        keepSensorValue(name, value);
        // A wrong-typed value makes get throw and skips only that property; the rest of the batch
        // is still stored.
        try {
            storeChange(name, value);
        } catch (const sdbus::Error&) {
            // A value of the wrong type leaves the field as it was.
        }
    }
}

void SensorModel::keepSensorValue(const std::string& name, const sdbus::Variant& value) {
    const auto written = writtenProperties().find(name);
    // A value whose type differs from the table's is ignored, so sensorValues_ only ever holds
    // values of the table's type.
    if (written != writtenProperties().end() && value.peekValueType() == written->second) {
        sensorValues_[name] = value;
    }
}

std::optional<sdbus::Variant> SensorModel::sensorValue(const std::string& property) const {
    const auto it = sensorValues_.find(property);
    if (it == sensorValues_.end()) return std::nullopt;
    return it->second;
}

void SensorModel::storeChange(const std::string& name, const sdbus::Variant& value) {
    if (const auto scaled = scaledSettings().find(name); scaled != scaledSettings().end()) {
        this->*scaled->second.field = scaling::rounded(value.get<double>(), scaled->second.factor);
    } else if (const auto byte = byteFlags().find(name); byte != byteFlags().end()) {
        this->*byte->second = flag(value.get<uint8_t>() == 1);
    } else if (name == "SensorName") {
        sensorName_ = value.get<std::string>();
        // A name change is the only change that advances identityRevision_. Model, serial and
        // versions change only at the full read or through setFirmwareVersion.
        ++identityRevision_;
    } else if (name == "AlarmEnable") {
        // As a change, AlarmEnable and AlarmMode are on for any nonzero byte, while the start read
        // stores byte + 1.
        alarmEnable_ = flag(value.get<uint8_t>() != 0);
    } else if (name == "AlarmMode") {
        alarmMode_ = flag(value.get<uint8_t>() != 0);
    } else if (name == "AlarmDelay") {
        alarmDelay_ = value.get<uint32_t>();
    } else if (name == "PTTMode") {
        const auto b = value.get<uint8_t>();
        // Example: byte 0 gives 1, byte 1 gives 2 and any other byte gives 3. The start read
        // stores byte + 1, so there byte 2 also gives 3 but byte 5 gives 6.
        pttMode_ = b == 0 ? 1 : b == 1 ? 2 : 3;
    } else if (name == "SNMPManagerAddress") {
        managers_.assign(value.get<std::vector<std::string>>());
        applyTrapTargets();
    } else if (name == "SNMPv1v2cEnable" || name == "SNMPv3NotifyUser") {
        storeSnmpV3(name, value);
    } else {
        // Every other name goes here, including properties the agent does not follow;
        // storeCommunity ignores what it does not know.
        storeCommunity(name, value);
    }
}

void SensorModel::storeSnmpV3(const std::string& name, const sdbus::Variant& value) {
    if (name == "SNMPv1v2cEnable") {
        communities_.v1v2c = value.get<uint8_t>() != 0;
        applyCommunities();
    } else {
        notifyUser_ = value.get<std::string>();
        if (inService_) actions_.applyNotifyUser(notifyUser_);
    }
}

void SensorModel::storeCommunity(const std::string& name, const sdbus::Variant& value) {
    if (name == "SNMPCommunityReadOnly") {
        communities_.readOnly = value.get<std::string>();
    } else if (name == "SNMPCommunityReadWrite") {
        communities_.readWrite = value.get<std::string>();
    } else if (name == "SNMPCommunityTrap") {
        communities_.trap = value.get<std::string>();
    } else {
        return;  // not a setting the agent follows
    }
    applyCommunities();
    // The trap targets carry the trap community, so a new one rebuilds both.
    if (name == "SNMPCommunityTrap") applyTrapTargets();
}

void SensorModel::onDataAvailable(const DataRecord& r, uint32_t uptimeSeconds) {
    // Example: a forward reading of 12.345 W stores 123, and a VSWR of 1.5 stores 150.
    forwardPower_ = scaling::rounded(r.get<1>(), kPower);
    reflectedPower_ = scaling::rounded(r.get<2>(), kPower);
    vswr_ = scaling::rounded(r.get<3>(), kRatio);
    temperature_ = scaling::rounded(r.get<4>(), kPower);
    uptime_ = uptimeSeconds;
    // lastReadingTime_ stays empty until setReadingClock has been called and a reading has
    // arrived.
    if (readingClock_) lastReadingTime_ = readingClock_();
    lowPowerAlarm_ = flag(r.get<5>());
    highPowerAlarm_ = flag(r.get<6>());
    lowVswrAlarm_ = flag(r.get<7>());
    highVswrAlarm_ = flag(r.get<8>());
    pttState_ = flag(r.get<9>());
    // Bits 0 to 3 are the four limit alarms (codes 0 to 3), bit 4 the PTT line (code 8).
    static constexpr int kCodes[] = {0, 1, 2, 3, 8};
    for (int bit = 0; bit < 5; ++bit) {
        // Example: event byte 0x11 sends notifications with codes 0 and 8. Bits 5 to 7 are
        // ignored.
        if (r.get<10>() & (1u << bit)) actions_.sendNotification(kCodes[bit]);
    }
}

void SensorModel::onLastThresholdMeasurement(double forward, double reflected, double vswr,
                                             uint64_t time) {
    maxHoldForward_ = scaling::rounded(forward, kPower);
    maxHoldReflected_ = scaling::rounded(reflected, kPower);
    maxHoldVswr_ = scaling::rounded(vswr, kRatio);
    maxHoldTime_ = scaling::maxHoldTime(time);
}

void SensorModel::applyCommunities() {
    if (inService_) actions_.applyCommunities(communities_);
}

void SensorModel::applyTrapTargets() {
    if (inService_) actions_.applyTrapTargets(managers_.destinations(), communities_.trap);
}

std::string readFirmwareVersion(const std::string& path) {
    std::ifstream in(path);
    if (!in) return kFirmwareVersionTemplate;
    std::string line;
    // A read error (a directory, a failing device) is no version either.
    if (!std::getline(in, line) && in.bad()) return kFirmwareVersionTemplate;
    const auto eq = line.find('=');
    return eq == std::string::npos ? line : line.substr(eq + 1);
}
