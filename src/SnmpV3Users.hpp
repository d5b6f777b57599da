#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Settings.hpp"

namespace DBusServer {

class SettingsChanges;

// The SNMPv3 users of the device. Passphrases are turned into RFC 3414 master keys as soon as
// they arrive and never kept; each call is one change of the record through `changes`. Called
// from the Manager's worker thread: deriving the keys hashes 1 MiB per passphrase.
class SnmpV3UserBook {
  public:
    explicit SnmpV3UserBook(SettingsChanges& changes) : changes_(changes) {}

    // Creates or replaces a user, saved and announced as SNMPv3Users. Refuses a bad argument with
    // InvalidArgs naming it, before anything changes.
    void set(const std::string& name, const std::string& role, const std::string& authProtocol,
             const std::string& authPassphrase, const std::string& privProtocol,
             const std::string& privPassphrase);
    // Refuses an unknown name with InvalidArgs.
    void remove(const std::string& name);

  private:
    SettingsChanges& changes_;
};

namespace snmpv3 {

// The RFC 3414 master key Ku of `passphrase` for an authentication protocol ("SHA-1",
// "SHA-224", "SHA-256", "SHA-384", "SHA-512"): its hash repeated to 1,048,576 bytes. Lowercase
// hex; empty for an unknown protocol.
std::string masterKey(const std::string& authProtocol, const std::string& passphrase);
bool knownAuthProtocol(const std::string& protocol);
bool knownPrivProtocol(const std::string& protocol);

// Refuses (InvalidArgs, naming the argument) what SetSNMPv3User must not take.
void requireUserArguments(const std::string& name, const std::string& role,
                          const std::string& authProtocol, const std::string& authPassphrase,
                          const std::string& privProtocol, const std::string& privPassphrase);
// The notify user: empty (no informs) or a user name.
void requireNotifyUser(const std::string& name);

}  // namespace snmpv3

}  // namespace DBusServer
