/*
 * Holds a user account's name, ID, permissions and libsodium password hash string, sets and checks
 * passwords through crypto_pwhash_str, and converts accounts to and from JSON. Hashing and
 * verifying share one process-wide mutex, and the default administrator is built once on first
 * use.
 */
#include "UserConfig.hpp"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "Defaults.hpp"
#include "Logger.hpp"

namespace pwrline::commonConfig {

namespace {

// These limits are written into each hash string. Changing them affects only new hashes, and older
// ones still verify.
constexpr unsigned long long kOpsLimit = 1;
constexpr std::size_t kMemLimit = 32 * 1024 * 1024;

}  // namespace

UserAccount::UserAccount()
    : passwordHash(defaults::kAdminPasswordHash), userPermissions(defaults::kAdminPermissions) {}

UserAccount::UserAccount(std::string name, uint32_t id, uint32_t permissions)
    : UserAccount(std::move(name), id, permissions, defaults::kAdminPasswordHash) {}

UserAccount::UserAccount(std::string name, uint32_t id, uint32_t permissions, std::string hash)
    : passwordHash(std::move(hash)),
      userName(std::move(name)),
      userID(id),
      userPermissions(permissions) {}

// SetPassword and verify_password hold this lock for the whole computation, so at most one
// memory-hard hash runs at a time across all accounts.
std::unique_lock<std::mutex> passwordHashingSlot() {
    static std::mutex slot;
    return std::unique_lock<std::mutex>(slot);
}

void UserAccount::SetPassword(const std::string& password) {
    char hashed[crypto_pwhash_STRBYTES];
    const char* clear = password.c_str();
    const auto slot = passwordHashingSlot();
    // passwordHash is assigned only after success, so on failure it keeps its old value.
    if (crypto_pwhash_str(hashed, clear, std::strlen(clear), kOpsLimit, kMemLimit) != 0) {
        LOG_AT(trace) << "Unable to generate password hash";
        throw std::runtime_error("Failed to create hashed password");
    }
    passwordHash = hashed;
}

bool UserAccount::verify_password(const std::string& password) const {
    const char* clear = password.c_str();
    const auto slot = passwordHashingSlot();
    // The salt and limits are read from the stored string, and a malformed stored hash fails
    // verification.
    return crypto_pwhash_str_verify(passwordHash.c_str(), clear, std::strlen(clear)) == 0;
}

bool UserAccount::operator==(const UserAccount& other) const {
    // Hashes compare as strings, so two accounts given the same password separately differ through
    // their random salts.
    return passwordHash == other.passwordHash && userName == other.userName &&
           userID == other.userID && userPermissions == other.userPermissions;
}

const UserAccount& defaultAdminAccount() {
    // A function-local static, built once on the first call and shared by every caller.
    static const UserAccount admin(defaults::kAdminName, defaults::kAdminId,
                                   defaults::kAdminPermissions, defaults::kAdminPasswordHash);
    return admin;
}

void to_json(nlohmann::json& json, const UserAccount& account) {
    json = nlohmann::json{{"userName", account.userName},
                          {"userID", account.userID},
                          {"userPermissions", account.userPermissions},
                          {"passwordHash", account.passwordHash}};
}

void from_json(const nlohmann::json& json, UserAccount& account) {
    // A non-object is rejected with nlohmann's own type_error code before any field of account is
    // touched.
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be object, but is ") + json.type_name(), &json);
    }
    check_add_json<std::string>(json, account.userName, "userName", "user");
    check_add_json<uint32_t>(json, account.userID, "userID", 0);
    check_add_json<uint32_t>(json, account.userPermissions, "userPermissions", 0);
    check_add_json<std::string>(json, account.passwordHash, "passwordHash", "");
}

}  // namespace pwrline::commonConfig
