#pragma once

#include <string>
#include <vector>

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
    // The addresses that receive notifications: the non-empty entries.
    std::vector<std::string> destinations() const;

  private:
    std::vector<std::string> entries_;
};
