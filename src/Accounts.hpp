#pragma once

#include <sdbus-c++/Types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace DBusServer {

class SettingsChanges;

// UpdateUser's arguments: accounts to add (name, permissions) and to modify (id, name,
// permissions).
using NewUsers = std::vector<sdbus::Struct<std::string, uint32_t>>;
using ModdedUsers = std::vector<sdbus::Struct<uint32_t, std::string, uint32_t>>;

// The accounts and their passwords. Each call is one change of the record through `changes`;
// hashing (tens of milliseconds) happens before any lock is taken. Called from the Manager's
// worker thread.
class AccountBook {
  public:
    explicit AccountBook(SettingsChanges& changes) : changes_(changes) {}

    // Adds, modifies and removes accounts in one change, saved and announced; returns the IDs
    // given to the added accounts. Refuses a call that breaks a rule of the accounts (an
    // UpdateUser error) or a bound (InvalidArgs) before anything changes, and answers
    // SettingsNotSaved, with nothing changed, when the save fails.
    std::vector<uint32_t> update(const NewUsers& newUsers, const ModdedUsers& moddedUsers,
                                 const std::vector<uint32_t>& removedUsers);
    // Mode 0 checks `password` against account `id` (1 when it matches, 0 when not); mode 1
    // stores it (3 when saved, 2 when not, the old password still in force).
    uint8_t submitPassword(const std::string& password, uint8_t mode, uint32_t id);

  private:
    uint8_t setPassword(const std::string& password, uint32_t id);
    std::string hashOf(uint32_t id) const;

    SettingsChanges& changes_;
};

}  // namespace DBusServer
