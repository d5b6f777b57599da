#pragma once

#include <cstddef>

// Bounds on what a bus client may store, defined once. Values past them are refused before
// anything changes: nothing a sound client sends comes near them, and each one past them would
// leave the device broken (an SNMP notification that no longer fits a datagram, a file that no
// front end can show).
namespace limits {

// SNMP's limit for display strings and community strings; it also bounds every name and address
// text a client sets, and the user names of the accounts.
inline constexpr std::size_t kMaxTextBytes = 255;
// A password is only hashed, never stored, but hashing a huge one still costs; a passphrase of
// this length is already far beyond any front end's field.
inline constexpr std::size_t kMaxPasswordBytes = 255;
// Accounts held after any UpdateUser call.
inline constexpr std::size_t kMaxAccounts = 64;
// Entries of SNMPManagerAddress. The agent sends notifications to the first five only; a few more
// are kept so that a front end may hold spares.
inline constexpr std::size_t kMaxManagerAddresses = 16;

// SNMPv3 users: few enough that the agent's USM and VACM tables stay small; names and
// passphrases within what every manager accepts (a passphrase shorter than 12 bytes falls to a
// dictionary attack on one captured message).
inline constexpr std::size_t kMaxSnmpV3Users = 8;
inline constexpr std::size_t kMinSnmpV3NameBytes = 1;
inline constexpr std::size_t kMaxSnmpV3NameBytes = 32;
inline constexpr std::size_t kMinPassphraseBytes = 12;
inline constexpr std::size_t kMaxPassphraseBytes = 64;

}  // namespace limits
