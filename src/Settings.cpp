/*
 * Maps the settings record and SNMPv3 users to and from JSON, and keeps the record in one file on
 * disk. Writing uses fixed keys, several of them differing from the field names. Reading looks up
 * each key through check_add_json with the default Settings value as fallback, and also accepts
 * the older AlarmEnabled flag. SettingsFile reports an absent, loaded or invalid file, keeps a
 * copy of an invalid one as .bad, and writes through writeFileAtomically.
 */
#include "Settings.hpp"

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>

#include "AtomicFile.hpp"
#include "Logger.hpp"

namespace pwrline {

namespace {

template <typename Enum>
std::ostream& printEnum(std::ostream& os, Enum value, const char* typeName) {
    const nlohmann::json named = value;
    const auto fallback = static_cast<Enum>(0);
    // A nonzero value whose JSON equals that of value 0 is printed by number, LineMode 7 showing
    // as LineMode{7}; otherwise it would print as value 0's name.
    if (value != fallback && named == nlohmann::json(fallback)) {
        return os << typeName << "{" << static_cast<uint32_t>(value) << "}";
    }
    return os << named.get<std::string>();
}

}  // namespace

std::ostream& operator<<(std::ostream& os, AlarmEnable value) {
    return printEnum(os, value, "AlarmEnable");
}

std::ostream& operator<<(std::ostream& os, AlarmStatus value) {
    return printEnum(os, value, "AlarmStatus");
}

std::ostream& operator<<(std::ostream& os, LineMode value) {
    return printEnum(os, value, "LineMode");
}

void to_json(nlohmann::json& json, const SnmpV3User& u) {
    // Keys are short forms (Auth, Priv) that from_json below must match.
    json =
        nlohmann::json{{"Name", u.name},         {"Role", u.role},       {"Auth", u.authProtocol},
                       {"Priv", u.privProtocol}, {"AuthKey", u.authKey}, {"PrivKey", u.privKey}};
}

void from_json(const nlohmann::json& json, SnmpV3User& u) {
    // at() throws when any of the six keys is missing.
    json.at("Name").get_to(u.name);
    json.at("Role").get_to(u.role);
    json.at("Auth").get_to(u.authProtocol);
    json.at("Priv").get_to(u.privProtocol);
    json.at("AuthKey").get_to(u.authKey);
    json.at("PrivKey").get_to(u.privKey);
}

void to_json(nlohmann::json& json, const Settings& s) {
    // Several keys differ from the field names (AlarmMode is stored as AlarmStatus, PTTMode as
    // PTT, the enable flags end in Enabled); from_json must use the same keys.
    json = nlohmann::json{{"SensorName", s.SensorName},
                          {"Accounts", s.Accounts},
                          {"AlarmEnable", s.AlarmEnable},
                          {"AlarmStatus", s.AlarmMode},
                          {"AlarmForwardMin", s.ForwardMin},
                          {"AlarmForwardMax", s.ForwardMax},
                          {"AlarmVSWRMin", s.VSWRMin},
                          {"AlarmVSWRMax", s.VSWRMax},
                          {"MinSignalThreshold", s.MinSignalThreshold},
                          {"PTT", s.PTTMode},
                          {"SNMPMgrAddr", s.SNMPManagerAddress},
                          {"SNMPCommunityReadOnly", s.SNMPCommunityReadOnly},
                          {"SNMPCommunityReadWrite", s.SNMPCommunityReadWrite},
                          {"SNMPCommunityTrap", s.SNMPCommunityTrap},
                          {"SNMPTrapsEnabled", s.SNMPTrapsEnable},
                          {"SNMPSetsEnabled", s.SNMPSetsEnable},
                          {"AlarmDelay", s.AlarmDelay},
                          {"ForwardOffset", s.ForwardOffset},
                          {"ReflectedOffset", s.ReflectedOffset},
                          {"ForwardMaxHoldThreshold", s.ForwardMaxHoldThreshold},
                          {"MaxHoldThresholdEnabled", s.MaxHoldThresholdEnable},
                          {"SNMPv3Users", s.SNMPv3Users},
                          {"SNMPv1v2cEnabled", s.SNMPv1v2cEnable},
                          {"SNMPv3NotifyUser", s.SNMPv3NotifyUser}};
}

void from_json(const nlohmann::json& json, Settings& s) {
    // Every key falls back, field by field, to the value in a default-constructed record.
    const Settings d;
    check_add_json(json, s.SensorName, "SensorName", d.SensorName);
    check_add_json(json, s.Accounts, "Accounts", d.Accounts);
    // When the lookup of AlarmEnable returns 1, the boolean AlarmEnabled key is read; true becomes
    // AlarmEnable::report, and false leaves what check_add_json stored.
    if (check_add_json(json, s.AlarmEnable, "AlarmEnable", d.AlarmEnable) == 1) {
        bool legacyEnabled = false;
        check_add_json(json, legacyEnabled, "AlarmEnabled", false);
        if (legacyEnabled) {
            s.AlarmEnable = AlarmEnable::report;
        }
    }
    check_add_json(json, s.AlarmMode, "AlarmStatus", d.AlarmMode);
    check_add_json(json, s.ForwardMin, "AlarmForwardMin", d.ForwardMin);
    check_add_json(json, s.ForwardMax, "AlarmForwardMax", d.ForwardMax);
    check_add_json(json, s.VSWRMin, "AlarmVSWRMin", d.VSWRMin);
    check_add_json(json, s.VSWRMax, "AlarmVSWRMax", d.VSWRMax);
    check_add_json(json, s.MinSignalThreshold, "MinSignalThreshold", d.MinSignalThreshold);
    check_add_json(json, s.PTTMode, "PTT", d.PTTMode);
    check_add_json(json, s.SNMPManagerAddress, "SNMPMgrAddr", d.SNMPManagerAddress);
    check_add_json(json, s.SNMPCommunityReadOnly, "SNMPCommunityReadOnly", d.SNMPCommunityReadOnly);
    check_add_json(json, s.SNMPCommunityReadWrite, "SNMPCommunityReadWrite",
                   d.SNMPCommunityReadWrite);
    check_add_json(json, s.SNMPCommunityTrap, "SNMPCommunityTrap", d.SNMPCommunityTrap);
    check_add_json(json, s.SNMPTrapsEnable, "SNMPTrapsEnabled", d.SNMPTrapsEnable);
    check_add_json(json, s.SNMPSetsEnable, "SNMPSetsEnabled", d.SNMPSetsEnable);
    check_add_json(json, s.AlarmDelay, "AlarmDelay", d.AlarmDelay);
    check_add_json(json, s.ForwardOffset, "ForwardOffset", d.ForwardOffset);
    check_add_json(json, s.ReflectedOffset, "ReflectedOffset", d.ReflectedOffset);
    check_add_json(json, s.ForwardMaxHoldThreshold, "ForwardMaxHoldThreshold",
                   d.ForwardMaxHoldThreshold);
    check_add_json(json, s.MaxHoldThresholdEnable, "MaxHoldThresholdEnabled",
                   d.MaxHoldThresholdEnable);
    check_add_json(json, s.SNMPv3Users, "SNMPv3Users", d.SNMPv3Users);
    check_add_json(json, s.SNMPv1v2cEnable, "SNMPv1v2cEnabled", d.SNMPv1v2cEnable);
    check_add_json(json, s.SNMPv3NotifyUser, "SNMPv3NotifyUser", d.SNMPv3NotifyUser);
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {
    // removeStaleTemporaries runs once, at construction, before any read or write.
    removeStaleTemporaries(path_);
}

bool SettingsFile::exists() const { return fileExists(path_); }

SettingsFile::Content SettingsFile::read() const {
    boost::system::error_code ec;
    // An error while checking existence also counts as absent.
    if (!boost::filesystem::exists(path_, ec)) {
        return {Status::Absent, {}};
    }
    std::ifstream file(path_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // accept validates without throwing, so parse runs only on text already known to be valid
    // JSON; an unreadable file falls through to the same result as invalid text.
    if (file.is_open() && !file.bad() && nlohmann::json::accept(text.str())) {
        return {Status::Loaded, nlohmann::json::parse(text.str())};
    }
    // Keep the damaged file for inspection; the device must still start and stay reachable.
    const std::string kept = path_ + ".bad";
    // Overwrites any earlier .bad copy; a failed copy is only reported in the log line, and the
    // caller still gets Invalid with empty JSON.
    boost::filesystem::copy_file(path_, kept, boost::filesystem::copy_options::overwrite_existing,
                                 ec);
    LOG_AT(error) << "Settings:read_user_settings: " << path_
                  << " is not valid JSON, using defaults; "
                  << (ec ? "could not keep a copy: " + ec.message() : "copy kept as " + kept);
    return {Status::Invalid, {}};
}

void SettingsFile::write(const nlohmann::json& json) const {
    try {
        writeFileAtomically(path_, json.dump(), kMode);
    } catch (const std::system_error& e) {
        // Rewrapped as std::runtime_error naming the path, which is the type SettingsChanges
        // catches in order to undo a change.
        throw std::runtime_error(std::string("Failed to open file ") + path_ + " (" + e.what() +
                                 ")");
    }
}

}  // namespace pwrline
