/*
 * Checks manager entries for a numeric IPv4 peer and keeps the managers in five numbered slots.
 * Both the usable and the unusable entries are picked out by the same numericPeer test.
 */
#include "ManagerAddressList.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

// The port after an address: 1 to 5 decimal digits making 1-65535.
std::optional<uint16_t> parsePort(const std::string& text) {
    // At most five digits keep stoul within range, so it cannot throw; "0" and "99999" pass this
    // check and are rejected below.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    const unsigned long port = std::stoul(text);
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

}  // namespace

std::optional<std::string> numericPeer(const std::string& entry, uint16_t defaultPort) {
    const auto colon = entry.find(':');
    const std::string host = entry.substr(0, colon);
    in_addr address{};
    // inet_pton takes dotted decimal only, unlike inet_aton's "127.1" or hexadecimal forms.
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return std::nullopt;
    std::optional<uint16_t> port = defaultPort;
    if (colon != std::string::npos) port = parsePort(entry.substr(colon + 1));
    if (!port) return std::nullopt;
    return "udp:" + host + ":" + std::to_string(*port);
}

void ManagerAddressList::assign(const std::vector<std::string>& addresses) {
    entries_.assign(addresses.begin(), addresses.begin() + std::min(addresses.size(), kMaxEntries));
    entries_.resize(kMaxEntries);
}

std::vector<std::string> ManagerAddressList::destinations() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) {
        // The port only decides validity here: the entry itself is returned, not its udp: form,
        // and empty slots fail inet_pton.
        if (numericPeer(e, 1)) out.push_back(e);
    }
    return out;
}

std::vector<size_t> ManagerAddressList::unusable() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Numbers are 1-based, matching get().
        if (!entries_[i].empty() && !numericPeer(entries_[i], 1)) out.push_back(i + 1);
    }
    return out;
}
