#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The agent's SNMP engine identity: an engine ID made once per unit from a random source, and
// the boot counter that belongs to it. Both live in one state file, written in one step, so a
// counter is never paired with another engine ID's count. Whenever the stored state leaves any
// doubt (missing, unreadable, incomplete, another unit's, an old host-derived identity), a new
// engine ID is made and counting starts again at 1: a manager rediscovers the unit, and nothing
// captured under an earlier identity can be replayed to it.
namespace engineidentity {

// RFC 3411 SnmpEngineID: the agent's enterprise number with the top bit set, then format 5
// (octets, administratively assigned), then random octets.
inline constexpr uint8_t kOctetsFormat = 5;
inline constexpr std::size_t kRandomOctets = 16;
// snmpEngineBoots stops here (RFC 3414 2.2.2); the next start takes a new engine ID.
inline constexpr long kMaxBoots = 2147483647;

// What the state file gave: its text, or why there is none.
struct Stored {
    enum class Status { Read, Missing, Unreadable };
    Status status = Status::Missing;
    std::string text;
};

struct Identity {
    std::vector<uint8_t> engineId;
    long boots = 0;       // this start's count
    std::string renewal;  // why a new engine ID was made; empty when the stored one goes on
};

using RandomSource = std::function<std::vector<uint8_t>(std::size_t)>;

// The identity of this start: the stored engine ID with its count plus one when the state is
// whole and was written for `unit` (a tag of this machine), otherwise a new engine ID at boots 1.
Identity next(const Stored& stored, const std::string& unit, const RandomSource& random);
// The state file's text for `identity` on `unit`.
std::string text(const Identity& identity, const std::string& unit);
std::string hex(const std::vector<uint8_t>& bytes);

}  // namespace engineidentity
