#include "SensorModel.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "Scaling.hpp"

namespace {

using scaling::kPower;
using scaling::kRatio;

SensorModel* instance = nullptr;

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

}  // namespace

SensorModel::SensorModel(AgentActions& actions, SensorWriter& writer)
    : actions_(actions), writer_(writer) {
    if (instance != nullptr) {
        std::printf("\nERROR - More than one SensorModel instance created.\n");
        std::fflush(stdout);
        std::exit(1);
    }
    instance = this;
    communities_ = {"qwzmtr", "qwzmtr", "qwzmtr"};
}

SensorModel::~SensorModel() { instance = nullptr; }

void SensorModel::readAllProperties(const PropertyMap& p) {
    storeInitial(p);
    inService_ = true;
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
    const std::pair<const char*, std::pair<int32_t*, double>> limits[] = {
        {"ForwardMin", {&powerLowLimit_, kPower}},
        {"ForwardMax", {&powerHighLimit_, kPower}},
        {"VSWRMin", {&vswrLowLimit_, kRatio}},
        {"VSWRMax", {&vswrHighLimit_, kRatio}},
        {"MinSignalThreshold", {&minSignalThreshold_, kRatio}},
        {"ForwardMaxHoldThreshold", {&forwardMaxHoldThreshold_, kPower}},
    };
    for (const auto& [name, target] : limits) {
        double value = 0;
        if (fetch(p, name, value)) *target.first = scaling::truncated(value, target.second);
    }
    std::vector<std::string> addresses;
    if (fetch(p, "SNMPManagerAddress", addresses)) managers_.assign(addresses);
    fetch(p, "SNMPCommunityReadOnly", communities_.readOnly);
    fetch(p, "SNMPCommunityReadWrite", communities_.readWrite);
    fetch(p, "SNMPCommunityTrap", communities_.trap);
    if (fetch(p, "SNMPTrapsEnable", byte)) trapsEnable_ = static_cast<uint8_t>(byte + 1);
    if (fetch(p, "SNMPSetsEnable", byte)) setsEnable_ = static_cast<uint8_t>(byte + 1);
    fetch(p, "AlarmDelay", alarmDelay_);
    if (fetch(p, "MaxHoldThresholdEnable", byte)) {
        maxHoldThresholdEnable_ = static_cast<uint8_t>(byte + 1);
    }
    if (fetch(p, "PTTMode", byte)) pttMode_ = static_cast<uint8_t>(byte + 1);
}

void SensorModel::onPropertiesChanged(const PropertyMap& changed) {
    for (const auto& [name, value] : changed) {
        try {
            storeChange(name, value);
        } catch (const sdbus::Error&) {
            // A value of the wrong type leaves the field as it was.
        }
    }
}

void SensorModel::storeChange(const std::string& name, const sdbus::Variant& value) {
    const auto byteFlag = [&](int32_t& field) { field = flag(value.get<uint8_t>() == 1); };
    const auto scaled = [&](int32_t& field, double factor) {
        field = scaling::rounded(value.get<double>(), factor);
    };
    const std::map<std::string, std::function<void()>> rules{
        {"SensorName", [&] { sensorName_ = value.get<std::string>(); }},
        {"AlarmEnable", [&] { alarmEnable_ = flag(value.get<uint8_t>() != 0); }},
        {"AlarmMode", [&] { alarmMode_ = flag(value.get<uint8_t>() != 0); }},
        {"ForwardMin", [&] { scaled(powerLowLimit_, kPower); }},
        {"ForwardMax", [&] { scaled(powerHighLimit_, kPower); }},
        {"ForwardMaxHoldThreshold", [&] { scaled(forwardMaxHoldThreshold_, kPower); }},
        {"VSWRMin", [&] { scaled(vswrLowLimit_, kRatio); }},
        {"VSWRMax", [&] { scaled(vswrHighLimit_, kRatio); }},
        {"MinSignalThreshold", [&] { scaled(minSignalThreshold_, kRatio); }},
        {"SNMPManagerAddress",
         [&] {
             managers_.assign(value.get<std::vector<std::string>>());
             applyTrapTargets();
         }},
        {"SNMPCommunityReadOnly",
         [&] {
             communities_.readOnly = value.get<std::string>();
             applyCommunities();
         }},
        {"SNMPCommunityReadWrite",
         [&] {
             communities_.readWrite = value.get<std::string>();
             applyCommunities();
         }},
        {"SNMPCommunityTrap",
         [&] {
             communities_.trap = value.get<std::string>();
             applyCommunities();
             applyTrapTargets();
         }},
        {"SNMPTrapsEnable", [&] { byteFlag(trapsEnable_); }},
        {"SNMPSetsEnable", [&] { byteFlag(setsEnable_); }},
        {"MaxHoldThresholdEnable", [&] { byteFlag(maxHoldThresholdEnable_); }},
        {"AlarmDelay", [&] { alarmDelay_ = value.get<uint32_t>(); }},
        {"PTTMode",
         [&] {
             const auto b = value.get<uint8_t>();
             pttMode_ = b == 0 ? 1 : b == 1 ? 2 : 3;
         }},
    };
    const auto rule = rules.find(name);
    if (rule != rules.end()) rule->second();
}

void SensorModel::onDataAvailable(const DataRecord& r, uint32_t uptimeSeconds) {
    forwardPower_ = scaling::rounded(r.get<1>(), kPower);
    reflectedPower_ = scaling::rounded(r.get<2>(), kPower);
    vswr_ = scaling::rounded(r.get<3>(), kRatio);
    temperature_ = scaling::rounded(r.get<4>(), kPower);
    uptime_ = uptimeSeconds;
    if (readingClock_) lastReadingTime_ = readingClock_();
    lowPowerAlarm_ = flag(r.get<5>());
    highPowerAlarm_ = flag(r.get<6>());
    lowVswrAlarm_ = flag(r.get<7>());
    highVswrAlarm_ = flag(r.get<8>());
    pttState_ = flag(r.get<9>());
    // Bits 0 to 3 are the four limit alarms (codes 0 to 3), bit 4 the PTT line (code 8).
    static constexpr int kCodes[] = {0, 1, 2, 3, 8};
    for (int bit = 0; bit < 5; ++bit) {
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
