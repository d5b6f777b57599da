#include "ManagerAddressList.hpp"

void ManagerAddressList::assign(const std::vector<std::string>& addresses) {
    entries_.assign(addresses.begin(), addresses.begin() + std::min(addresses.size(), kMaxEntries));
    entries_.resize(kMaxEntries);
}

std::vector<std::string> ManagerAddressList::destinations() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) {
        if (!e.empty()) out.push_back(e);
    }
    return out;
}
