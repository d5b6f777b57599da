#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An SNMPv3 user as the sensor hands it over: its RFC 3414 master keys (engine-independent),
// which the agent localizes with its own engine ID.
struct V3User {
    std::string name;
    std::string role;  // "ro" or "rw"
    std::string authProtocol;
    std::string privProtocol;
    std::vector<uint8_t> authKey;
    std::vector<uint8_t> privKey;
    bool operator==(const V3User& o) const {
        return name == o.name && role == o.role && authProtocol == o.authProtocol &&
               privProtocol == o.privProtocol && authKey == o.authKey && privKey == o.privKey;
    }
};

// The agent's USM users, in the library's memory only: each is marked volatile, so the library
// never writes it (or its keys) to the agent's persistent file. Runs on the SNMP thread.
class UsmUsers {
  public:
    UsmUsers() = default;
    ~UsmUsers();
    UsmUsers(const UsmUsers&) = delete;
    UsmUsers& operator=(const UsmUsers&) = delete;

    // Makes `users` the agent's users: a user that is new or changed in any field is (re)created,
    // one no longer listed removed, the others left as they are. A user whose keys cannot be
    // localized is left out and logged.
    void apply(const std::vector<V3User>& users);
    const std::vector<V3User>& users() const { return users_; }
    const V3User* find(const std::string& name) const;

  private:
    std::vector<V3User> users_;
};

// The library's protocol OIDs of a user's protocol names; empty for an unknown name.
struct ProtocolOid {
    const unsigned long* oid = nullptr;  // Net-SNMP's oid
    std::size_t length = 0;
};
ProtocolOid authProtocolOid(const std::string& name);
ProtocolOid privProtocolOid(const std::string& name);
