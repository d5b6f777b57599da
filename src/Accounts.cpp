/*
 * Handles the bus's account operations: batched additions, edits and removals of user accounts,
 * plus password checks and changes. AccountBook::update checks a whole call against the stored
 * accounts with the check helpers. It then applies additions, edits and removals, in that order,
 * inside one settings change and announces "Accounts" after it. The password calls read the stored
 * hash through hashOf, then either verify it or hash the new password before storing it. Refusals
 * become bus errors named in sensorbus, and a failed save becomes SettingsNotSaved.
 */
#include "Accounts.hpp"

#include <sdbus-c++/Error.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ArgumentBounds.hpp"
#include "Defaults.hpp"
#include "Logger.hpp"
#include "SensorBus.hpp"
#include "SettingsChanges.hpp"

namespace DBusServer {

using pwrline::Settings;
using pwrline::commonConfig::UserAccount;

namespace {

[[noreturn]] void refuseUpdateUser(const std::string& message) {
    throw sdbus::Error(sensorbus::kErrorUpdateUser, message);
}

// Counts each ID once, so a repeated removal is not subtracted twice: {3, 5, 3} gives 2.
std::size_t distinctCount(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

// Templated so the same search gives a const pointer on read-only settings and a mutable one when
// editing; nullptr when no account has the ID.
template <typename Accounts>
auto* findAccount(Accounts& accounts, uint32_t id) {
    const auto it = std::find_if(accounts.begin(), accounts.end(),
                                 [id](const UserAccount& a) { return a.userID == id; });
    return it == accounts.end() ? nullptr : &*it;
}

// Duplicates are detected as equal (name, permissions) pairs that sit next to each other after
// sorting. Any name that matches a stored account is also refused. On return maxId holds the
// highest stored ID, the base for numbering additions.
void checkNewUsers(const std::vector<UserAccount>& accounts, const NewUsers& newUsers,
                   uint32_t& maxId) {
    std::vector<std::pair<std::string, uint32_t>> sorted;
    for (const auto& user : newUsers) {
        sorted.emplace_back(user.get<0>(), user.get<1>());
    }
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        refuseUpdateUser("UpdateUsers addUsers called with duplicate user names");
    }
    for (const auto& user : newUsers) {
        for (const auto& account : accounts) {
            if (account.userName == user.get<0>()) {
                refuseUpdateUser(
                    "UpdateUsers addUsers called with username that matches an existing "
                    "username:" +
                    user.get<0>());
            }
            maxId = std::max(maxId, account.userID);
        }
    }
}

// Each entry is (ID, name, permissions). The default admin's ID is refused, as is a name given
// twice in the batch or an ID with no stored account.
void checkModdedUsers(const std::vector<UserAccount>& accounts, const ModdedUsers& moddedUsers) {
    for (const auto& user : moddedUsers) {
        if (user.get<0>() == defaults::kAdminId) {
            refuseUpdateUser("UpdateUsers moddedUsers cannot modify default admin acct");
        }
        const auto sameName = std::count_if(
            moddedUsers.begin(), moddedUsers.end(),
            [&](const auto& u) { return u.template get<1>() == user.template get<1>(); });
        if (sameName > 1) {
            refuseUpdateUser("UpdateUsers moddedUsers called with duplicate username:" +
                             user.get<1>());
        }
        if (findAccount(accounts, user.get<0>()) == nullptr) {
            refuseUpdateUser("UpdateUsers moddedUsers called with id that doesn't exist:" +
                             std::to_string(user.get<0>()));
        }
    }
}

void checkRemovedUsers(const std::vector<UserAccount>& accounts,
                       const std::vector<uint32_t>& removedUsers) {
    const bool anyInvalid =
        std::any_of(removedUsers.begin(), removedUsers.end(), [&accounts](uint32_t id) {
            return id == defaults::kAdminId || findAccount(accounts, id) == nullptr;
        });
    // A list as long as the account list or longer is refused so that one account remains: 3
    // accounts and 3 IDs are refused. This is reported before an admin or unknown ID.
    if (accounts.size() <= removedUsers.size()) {
        refuseUpdateUser(
            "UpdateUsers removedUsers called with more ID's than accounts; At least one account "
            "must exist.");
    }
    if (anyInvalid) {
        refuseUpdateUser("UpdateUsers removedUsers called with an invalid ID");
    }
}

// Checks the whole call against `accounts`, then applies it; returns the IDs of the added ones.
std::vector<uint32_t> applyUpdate(std::vector<UserAccount>& accounts, const NewUsers& newUsers,
                                  const ModdedUsers& moddedUsers,
                                  const std::vector<uint32_t>& removedUsers) {
    // Every check runs before the first change, so a refused call throws with the accounts
    // untouched. Count example: 5 accounts, removals {2, 2} and 3 additions give 5 - 1 + 3 = 7.
    uint32_t maxId = 0;
    if (!newUsers.empty()) checkNewUsers(accounts, newUsers, maxId);
    if (!moddedUsers.empty()) checkModdedUsers(accounts, moddedUsers);
    if (!removedUsers.empty()) checkRemovedUsers(accounts, removedUsers);
    // Every removed ID exists by now, so this cannot wrap.
    bounds::requireAccountCount(accounts.size() - distinctCount(removedUsers) + newUsers.size());
    // New accounts get IDs past the stored maximum: with stored IDs 1 and 4, two additions get 5
    // and 6. The IDs are returned in the order the users were given.
    std::vector<uint32_t> ids;
    for (const auto& user : newUsers) {
        accounts.emplace_back(user.get<0>(), ++maxId, user.get<1>());
        ids.push_back(maxId);
    }
    for (const auto& user : moddedUsers) {
        auto* account = findAccount(accounts, user.get<0>());
        account->userName = user.get<1>();
        account->userPermissions = user.get<2>();
    }
    for (const uint32_t id : removedUsers) {
        accounts.erase(std::remove_if(accounts.begin(), accounts.end(),
                                      [id](const UserAccount& a) { return a.userID == id; }),
                       accounts.end());
    }
    return ids;
}

}  // namespace

// Argument bounds are checked before the settings are touched. Check refusals propagate as
// UpdateUser errors, a failed save becomes SettingsNotSaved, and announce runs only after a
// successful change.
std::vector<uint32_t> AccountBook::update(const NewUsers& newUsers, const ModdedUsers& moddedUsers,
                                          const std::vector<uint32_t>& removedUsers) {
    bounds::requireUserArguments(newUsers, moddedUsers);
    std::vector<uint32_t> ids;
    try {
        changes_.applyChange("Accounts", [&](Settings& s) {
            ids = applyUpdate(s.Accounts, newUsers, moddedUsers, removedUsers);
        });
    } catch (const SettingsChanges::NotSaved& e) {
        throw sdbus::Error(sensorbus::kErrorSettingsNotSaved,
                           "Accounts not changed: " + std::string(e.what()));
    }
    changes_.announce({"Accounts"});
    return ids;
}

// Returns a copy of the stored hash; an unknown ID is a SubmitPassword bus error.
std::string AccountBook::hashOf(uint32_t id) const {
    return changes_.withSettings([id](const Settings& s) {
        const UserAccount* account = findAccount(s.Accounts, id);
        if (account == nullptr) {
            throw sdbus::Error(sensorbus::kErrorSubmitPassword,
                               "No entry with corresponding id: " + std::to_string(id) + " stored");
        }
        return account->passwordHash;
    });
}

uint8_t AccountBook::setPassword(const std::string& password, uint32_t id) {
    constexpr uint8_t kFailed = 2;
    constexpr uint8_t kStored = 3;
    // hashOf runs outside the try, so an unknown ID reaches the client as a bus error rather than
    // as code 2.
    UserAccount changed("", id, 0, hashOf(id));
    try {
        // Hashed before any lock is taken: it takes tens of milliseconds.
        changed.SetPassword(password);
        // A failed save undoes the change: reported as failed, the old password must stay the
        // one that works.
        changes_.applyChange("", [&](Settings& s) {
            // The account may have been removed between hashOf and this change; that is reported
            // as code 2 with nothing stored.
            auto* account = findAccount(s.Accounts, id);
            if (account == nullptr) {
                throw std::out_of_range("account " + std::to_string(id) + " removed meanwhile");
            }
            account->passwordHash = changed.passwordHash;
        });
    } catch (const std::exception& e) {
        LOG_AT(error) << "Settings:SubmitPassword:" << e.what();
        return kFailed;
    }
    // No announce follows a password change.
    return kStored;
}

// Mode 0 returns 1 on a match and 0 otherwise. Mode 1 returns 3 when stored and 2 when hashing or
// saving failed. Other modes are bus errors. The length bound applies to both modes.
uint8_t AccountBook::submitPassword(const std::string& password, uint8_t mode, uint32_t id) {
    bounds::requireText("SubmitPassword password", password, limits::kMaxPasswordBytes);
    switch (mode) {
        case 0:
            return UserAccount("", id, 0, hashOf(id)).verify_password(password) ? 1 : 0;
        case 1:
            return setPassword(password, id);
        default:
            throw sdbus::Error(sensorbus::kErrorSubmitPassword,
                               "SubmitPassword called invalid mode code: " + std::to_string(mode));
    }
}

}  // namespace DBusServer
