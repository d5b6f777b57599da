#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "IConfig.hpp"

namespace pwrline::commonConfig {

// One user account with its argon2id password hash (libsodium's encoded form).
class UserAccount : private IConfig {
  public:
    UserAccount();
    UserAccount(std::string name, uint32_t id, uint32_t permissions);
    UserAccount(std::string name, uint32_t id, uint32_t permissions, std::string hash);

    // Throws std::runtime_error("Failed to create hashed password"); the hash is then unchanged.
    void SetPassword(const std::string& password);
    bool verify_password(const std::string& password) const;

    bool operator==(const UserAccount& other) const;
    bool operator!=(const UserAccount& other) const { return !(*this == other); }

    std::string passwordHash;
    std::string userName;
    uint32_t userID = 0;
    uint32_t userPermissions = 0;
};

const UserAccount& defaultAdminAccount();

// Each argon2id hash or check takes 32 MiB; two at once would exceed the service's memory
// ceiling, so every one holds this slot for its duration (callers that wait may not hold a lock).
std::unique_lock<std::mutex> passwordHashingSlot();

void to_json(nlohmann::json& json, const UserAccount& account);
// Each key falls back to its default ("user", 0, 0, empty hash); a non-object is a type error.
void from_json(const nlohmann::json& json, UserAccount& account);

}  // namespace pwrline::commonConfig
