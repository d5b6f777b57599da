/*
 * Splits the state file's text into word/value pairs and checks each one against this agent's
 * engine-ID format, the boot range and the unit tag. It then either keeps the stored identity with
 * boots plus one or makes a new random engine ID at boots 1, recording why. next is the entry
 * point, and text writes back the same three words that next expects. hex is shared by the writer
 * and the caller's log.
 */
#include "EngineIdentity.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "AgentOids.hpp"

namespace engineidentity {

namespace {

constexpr const char* kEngineIdWord = "engineID";
constexpr const char* kBootsWord = "engineBoots";
constexpr const char* kUnitWord = "unit";
constexpr std::size_t kMaxEngineIdOctets = 32;

// Five octets: the enterprise number big-endian with 0x80 or-ed into its first octet, then the
// format octet; for enterprise 0x00000102 this gives 80 00 01 02 05.
std::vector<uint8_t> prefix() {
    const uint32_t enterprise = agentoids::kEnterprise.back();
    return {static_cast<uint8_t>(0x80 | (enterprise >> 24)), static_cast<uint8_t>(enterprise >> 16),
            static_cast<uint8_t>(enterprise >> 8), static_cast<uint8_t>(enterprise), kOctetsFormat};
}

// Two hex digits per octet, so empty or odd-length text gives nothing. strtoul would take "-1",
// which also ends two characters on, so a leading sign is refused separately; "a5" gives 0xa5.
std::optional<std::vector<uint8_t>> bytesOf(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2 || pair[0] == '-' || pair[0] == '+') return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// One of ours: the agent's enterprise and format, and room for at least one octet.
bool validEngineId(const std::vector<uint8_t>& id) {
    // Longer than the five prefix octets and at most 32 octets, so 6 to 32 octets pass.
    const auto head = prefix();
    return id.size() > head.size() && id.size() <= kMaxEngineIdOctets &&
           std::equal(head.begin(), head.end(), id.begin());
}

// Digits only, so strtoll never sees a sign or space; errno catches overflow, and 0 or anything
// above kMaxBoots is refused, leaving 1 to 2147483647.
std::optional<long> countOf(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < 1 || value > kMaxBoots) return std::nullopt;
    return static_cast<long>(value);
}

// Each word once, nothing else; nothing when the text is anything but that.
std::optional<std::map<std::string, std::string>> entriesOf(const std::string& text) {
    std::istringstream in(text);
    std::map<std::string, std::string> entries;
    std::string word;
    // A word without a value, or a word seen twice (for example "unit a unit b"), makes the whole
    // text malformed.
    while (in >> word) {
        std::string value;
        if (!(in >> value) || !entries.emplace(word, value).second) return std::nullopt;
    }
    return entries;
}

Identity renewed(const std::string& why, const RandomSource& random) {
    Identity identity{prefix(), 1, why};
    // Prefix plus kRandomOctets gives 21 octets when the source returns the count asked for,
    // within the 32 that validEngineId allows on the next start.
    const auto octets = random(kRandomOctets);
    identity.engineId.insert(identity.engineId.end(), octets.begin(), octets.end());
    return identity;
}

// Why the stored state cannot go on; empty when it can.
std::string doubtAbout(const std::map<std::string, std::string>& entries, const std::string& unit) {
    // An absent word reads as empty text, which bytesOf and countOf both refuse.
    const auto value = [&](const char* word) {
        const auto it = entries.find(word);
        return it == entries.end() ? std::string() : it->second;
    };
    // The checks run in this order, and the first one that fails names the reason.
    if (entries.count(kEngineIdWord) == 0) return "no engine ID stored";
    const auto id = bytesOf(value(kEngineIdWord));
    if (!id || !validEngineId(*id)) return "stored engine ID invalid";
    const auto boots = countOf(value(kBootsWord));
    if (!boots) return "boot counter missing or invalid";
    // A count already at kMaxBoots cannot take the +1 in next, so a new engine ID is made instead.
    if (*boots >= kMaxBoots) return "boot counter at its maximum";
    if (entries.count(kUnitWord) == 0 || value(kUnitWord) != unit) {
        return "state written on another unit";
    }
    // All three known words are present by now, so any other size means extra words.
    if (entries.size() != 3) return "unknown entries in the state";
    return {};
}

}  // namespace

// Lowercase, high nibble first, two characters per octet; {0x8f, 0x05} gives "8f05".
std::string hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xf];
    }
    return out;
}

Identity next(const Stored& stored, const std::string& unit, const RandomSource& random) {
    if (stored.status == Stored::Status::Missing) return renewed("no state stored", random);
    if (stored.status == Stored::Status::Unreadable) return renewed("state unreadable", random);
    const auto entries = entriesOf(stored.text);
    if (!entries) return renewed("state malformed", random);
    if (const auto why = doubtAbout(*entries, unit); !why.empty()) return renewed(why, random);
    // Both dereferences rest on doubtAbout having parsed these values; boots is at most kMaxBoots
    // - 1 here, so the +1 stays in range.
    return {*bytesOf(entries->at(kEngineIdWord)), *countOf(entries->at(kBootsWord)) + 1, {}};
}

// Writes the three words doubtAbout requires, one pair per line, so next reads it back on the next
// start on the same unit.
std::string text(const Identity& identity, const std::string& unit) {
    return std::string(kEngineIdWord) + " " + hex(identity.engineId) + "\n" + kBootsWord + " " +
           std::to_string(identity.boots) + "\n" + kUnitWord + " " + unit + "\n";
}

}  // namespace engineidentity
