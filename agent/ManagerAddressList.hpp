#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The UDP peer of a manager entry, e.g. "udp:127.0.0.1:162": a numeric IPv4 address in dotted
// decimal with an optional ":port" (1-65535), `defaultPort` without one. Nothing for any other
// text: a name would be looked up on the agent's one thread, holding it for the resolver's
// timeouts.
std::optional<std::string> numericPeer(const std::string& entry, uint16_t defaultPort);

// The SNMP managers that receive notifications, numbered from 1; at most five are used.
class ManagerAddressList {
  public:
    static constexpr size_t kMaxEntries = 5;

    // Takes the first five addresses and pads the list to five entries with empty texts.
    void assign(const std::vector<std::string>& addresses);
    bool validIndex(size_t i) const { return i >= 1 && i <= entries_.size(); }
    const std::string* get(size_t i) const { return validIndex(i) ? &entries_[i - 1] : nullptr; }
    size_t size() const { return entries_.size(); }
    const std::vector<std::string>& entries() const { return entries_; }
    // The addresses that receive notifications: the numeric entries.
    std::vector<std::string> destinations() const;
    // The numbers of the entries that are neither empty nor numeric: they receive nothing.
    std::vector<size_t> unusable() const;

  private:
    std::vector<std::string> entries_;
};
