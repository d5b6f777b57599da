#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "Defaults.hpp"
#include "IConfig.hpp"
#include "UserConfig.hpp"

namespace pwrline {

enum class AlarmEnable : uint32_t { disabled = 0, report = 1, hca1 = 2, hca2 = 3, all = 4 };
enum class AlarmStatus : uint32_t { latched = 0, unlatched = 1 };
enum class LineMode : uint32_t { disabled = 0, open = 1, closed = 2 };

// Unknown values write as, and unknown strings read as, the first entry of each table.
NLOHMANN_JSON_SERIALIZE_ENUM(AlarmEnable, {{AlarmEnable::disabled, "disabled"},
                                           {AlarmEnable::report, "report"},
                                           {AlarmEnable::hca1, "hca1"},
                                           {AlarmEnable::hca2, "hca2"},
                                           {AlarmEnable::all, "all"}})
NLOHMANN_JSON_SERIALIZE_ENUM(AlarmStatus, {{AlarmStatus::latched, "latched"},
                                           {AlarmStatus::unlatched, "unlatched"}})
NLOHMANN_JSON_SERIALIZE_ENUM(LineMode, {{LineMode::disabled, "disabled"},
                                        {LineMode::open, "open"},
                                        {LineMode::closed, "closed"}})

// Log form: the string of the table, or "Name{value}" for a value outside it.
std::ostream& operator<<(std::ostream& os, AlarmEnable value);
std::ostream& operator<<(std::ostream& os, AlarmStatus value);
std::ostream& operator<<(std::ostream& os, LineMode value);

// An SNMPv3 user as the device keeps it: the RFC 3414 master keys (hex) of its two passphrases,
// never the passphrases. Both keys come from the authentication protocol's hash.
struct SnmpV3User {
    std::string name;
    std::string role;  // "ro" or "rw"
    std::string authProtocol;
    std::string privProtocol;
    std::string authKey;
    std::string privKey;
};

void to_json(nlohmann::json& json, const SnmpV3User& user);
void from_json(const nlohmann::json& json, SnmpV3User& user);

// Every user-changeable setting, persisted as one compact JSON object with sorted keys.
class Settings : public IConfig {
  public:
    std::string SensorName = defaults::kSensorName;
    std::vector<commonConfig::UserAccount> Accounts{commonConfig::defaultAdminAccount()};
    pwrline::AlarmEnable AlarmEnable = pwrline::AlarmEnable::disabled;
    AlarmStatus AlarmMode = AlarmStatus::unlatched;
    double ForwardMin = 0.0;
    double ForwardMax = 0.0;
    double VSWRMin = 1.0;
    double VSWRMax = 1.0;
    double MinSignalThreshold = 0.05;
    LineMode PTTMode = LineMode::disabled;
    std::vector<std::string> SNMPManagerAddress{defaults::kManagerAddress};
    std::string SNMPCommunityReadOnly = defaults::kCommunity;
    std::string SNMPCommunityReadWrite = defaults::kCommunity;
    std::string SNMPCommunityTrap = defaults::kCommunity;
    bool SNMPTrapsEnable = false;
    bool SNMPSetsEnable = true;
    uint32_t AlarmDelay = 0;
    int32_t ForwardOffset = 0;
    int32_t ReflectedOffset = 0;
    double ForwardMaxHoldThreshold = 0.0;
    bool MaxHoldThresholdEnable = false;
    std::vector<SnmpV3User> SNMPv3Users;
    bool SNMPv1v2cEnable = true;
    std::string SNMPv3NotifyUser;
};

void to_json(nlohmann::json& json, const Settings& settings);
// Missing or mistyped keys take their defaults; a missing "AlarmEnable" falls back to the older
// boolean "AlarmEnabled" (true meaning report).
void from_json(const nlohmann::json& json, Settings& settings);

// Where the settings record is kept. Not synchronised: the settings manager serialises writes.
class SettingsStore {
  public:
    enum class Status { Absent, Invalid, Loaded };
    struct Content {
        Status status;
        nlohmann::json json;
    };

    virtual ~SettingsStore() = default;
    virtual Content read() const = 0;
    // Throws std::runtime_error when the record cannot be kept; the previous one then stays.
    virtual void write(const nlohmann::json& json) const = 0;
    virtual bool exists() const = 0;
    virtual const std::string& path() const = 0;
};

// The settings file: strict JSON reading and crash-safe writing. It holds password hashes, so it
// is always written owner-only. Remains of an interrupted save are removed when it is opened.
class SettingsFile : public SettingsStore {
  public:
    static constexpr mode_t kMode = 0600;

    explicit SettingsFile(std::string path);

    // An unreadable or invalid file is kept beside it with a ".bad" suffix and reported Invalid.
    Content read() const override;
    // Throws std::runtime_error starting "Failed to open file" when the file cannot be written;
    // the previous file is then left whole.
    void write(const nlohmann::json& json) const override;
    bool exists() const override;
    const std::string& path() const override { return path_; }

  private:
    std::string path_;
};

}  // namespace pwrline
