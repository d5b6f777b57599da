/*
 * Checks the arguments of SetSNMPv3User and of the notify user, and keeps the SNMPv3 user list in
 * the settings record. Each passphrase passes requireUserArguments, then masterKey turns it into a
 * lowercase hex key using the OpenSSL digest that digestOf picks, and only those keys reach the
 * stored user. SnmpV3UserBook::set and remove each edit SNMPv3Users inside one changeSetting call
 * and find a user by exact name.
 */
#include "SnmpV3Users.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "ArgumentBounds.hpp"
#include "Limits.hpp"
#include "Logger.hpp"
#include "SettingsChanges.hpp"

namespace DBusServer {

namespace snmpv3 {

namespace {

// 1048576 divides exactly by 64, so the loop below hashes 16384 full blocks and never a partial
// one.
constexpr std::size_t kKuBytes = 1048576;
constexpr std::size_t kBlock = 64;

// libsodium offers SHA-256 and SHA-512 only; OpenSSL's libcrypto has every hash USM uses.
const EVP_MD* digestOf(const std::string& protocol) {
    // The map holds accessor functions, and the EVP_MD is fetched on lookup. A name not in the
    // table, MD5 among them, gives nullptr and counts as an unknown protocol.
    static const std::map<std::string, const EVP_MD* (*)()> digests{
        {"SHA-1", EVP_sha1},     {"SHA-224", EVP_sha224}, {"SHA-256", EVP_sha256},
        {"SHA-384", EVP_sha384}, {"SHA-512", EVP_sha512},
    };
    const auto it = digests.find(protocol);
    return it == digests.end() ? nullptr : it->second();
}

// AES-192 and AES-256 need a key longer than SHA-1's or SHA-224's digest; the two ways of
// extending it in the field do not interoperate, so only hashes long enough are accepted.
bool privFitsAuth(const std::string& priv, const std::string& auth) {
    // AES-128 fits any digest. AES-192 and AES-256 pass only with a digest of 256 bits or more, so
    // AES-256 with SHA-224 is refused.
    return priv == "AES-128" || auth == "SHA-256" || auth == "SHA-384" || auth == "SHA-512";
}

void requireLength(const std::string& what, const std::string& text, std::size_t least,
                   std::size_t most) {
    // Both bounds are inclusive and counted in bytes. For example, with least 8 and most 64, a
    // 65-byte text is refused as "65 bytes, 8 to 64 allowed".
    if (text.size() < least || text.size() > most) {
        bounds::refuse(what, std::to_string(text.size()) + " bytes, " + std::to_string(least) +
                                 " to " + std::to_string(most) + " allowed");
    }
}

// User names are text of printable characters; a control byte in one could only disguise it
// where it is shown, or forge a record where it is logged.
void requirePrintable(const std::string& what, const std::string& text) {
    const auto bad = std::find_if(text.begin(), text.end(), [](char c) {
        // The cast keeps bytes from 0x80 up, such as UTF-8, above 0x7e, so the upper bound refuses
        // them.
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e;
    });
    if (bad != text.end()) {
        // The position is 1-based: in "ab\tc" the tab is reported as byte 3.
        bounds::refuse(what, "byte " + std::to_string(bad - text.begin() + 1) +
                                 " not printable, 0x20 to 0x7e allowed");
    }
}

}  // namespace

bool knownAuthProtocol(const std::string& protocol) { return digestOf(protocol) != nullptr; }

bool knownPrivProtocol(const std::string& protocol) {
    return protocol == "AES-128" || protocol == "AES-192" || protocol == "AES-256";
}

std::string masterKey(const std::string& authProtocol, const std::string& passphrase) {
    const EVP_MD* md = digestOf(authProtocol);
    // An unknown protocol or an empty passphrase yields an empty key, and the modulo below then
    // never sees a zero size.
    if (md == nullptr || passphrase.empty()) return {};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), md, nullptr);
    std::array<unsigned char, kBlock> block{};
    std::size_t at = 0;
    // at keeps counting across blocks, so the passphrase runs on as one continuous stream. With a
    // 10-byte passphrase, the first block ends on index 3 (63 % 10) and the second starts at index
    // 4.
    for (std::size_t done = 0; done < kKuBytes; done += kBlock) {
        for (auto& byte : block)
            byte = static_cast<unsigned char>(passphrase[at++ % passphrase.size()]);
        EVP_DigestUpdate(ctx.get(), block.data(), block.size());
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    // Wipes the last block of repeated passphrase bytes from the stack.
    OPENSSL_cleanse(block.data(), block.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each digest byte becomes two hex digits, high nibble first, so 0xa7 becomes "a7". A SHA-256
    // key is 64 characters and a SHA-512 key is 128.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

void requireUserArguments(const std::string& name, const std::string& role,
                          const std::string& authProtocol, const std::string& authPassphrase,
                          const std::string& privProtocol, const std::string& privPassphrase) {
    requireLength("SetSNMPv3User name", name, limits::kMinSnmpV3NameBytes,
                  limits::kMaxSnmpV3NameBytes);
    requirePrintable("SetSNMPv3User name", name);
    if (role != "ro" && role != "rw") bounds::refuse("SetSNMPv3User role", "ro or rw");
    if (!knownAuthProtocol(authProtocol)) {
        bounds::refuse("SetSNMPv3User authProtocol",
                       "SHA-256, SHA-384, SHA-512, SHA-224 or SHA-1 (MD5 is refused)");
    }
    requireLength("SetSNMPv3User authPassphrase", authPassphrase, limits::kMinPassphraseBytes,
                  limits::kMaxPassphraseBytes);
    if (!knownPrivProtocol(privProtocol)) {
        bounds::refuse("SetSNMPv3User privProtocol",
                       "AES-128, AES-192 or AES-256 (DES is refused)");
    }
    // The protocol pair is checked only after each protocol is known to be valid, so an unknown
    // protocol is reported as unknown rather than as a mismatch.
    if (!privFitsAuth(privProtocol, authProtocol)) {
        bounds::refuse("SetSNMPv3User privProtocol",
                       privProtocol + " needs SHA-256, SHA-384 or SHA-512 authentication");
    }
    requireLength("SetSNMPv3User privPassphrase", privPassphrase, limits::kMinPassphraseBytes,
                  limits::kMaxPassphraseBytes);
}

void requireNotifyUser(const std::string& name) {
    // A minimum of 0 lets the empty name through, meaning no informs. The name is not looked up in
    // the user list here.
    requireLength("SNMPv3NotifyUser", name, 0, limits::kMaxSnmpV3NameBytes);
    requirePrintable("SNMPv3NotifyUser", name);
}

}  // namespace snmpv3

void SnmpV3UserBook::set(const std::string& name, const std::string& role,
                         const std::string& authProtocol, const std::string& authPassphrase,
                         const std::string& privProtocol, const std::string& privPassphrase) {
    // Checking and both slow key derivations happen before changeSetting, so a refused argument
    // leaves the record as it was.
    snmpv3::requireUserArguments(name, role, authProtocol, authPassphrase, privProtocol,
                                 privPassphrase);
    // The privacy key is also derived with the authentication digest. The plaintext passphrases go
    // no further than here.
    const pwrline::SnmpV3User user{name,
                                   role,
                                   authProtocol,
                                   privProtocol,
                                   snmpv3::masterKey(authProtocol, authPassphrase),
                                   snmpv3::masterKey(authProtocol, privPassphrase)};
    changes_.changeSetting("SNMPv3Users", [&](pwrline::Settings& s) {
        auto& users = s.SNMPv3Users;
        const auto it =
            std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.name == name; });
        // An existing name is replaced in place even when the list is full; only a new name is
        // held to kMaxSnmpV3Users.
        if (it != users.end()) {
            *it = user;
        } else if (users.size() >= limits::kMaxSnmpV3Users) {
            bounds::refuse("SetSNMPv3User name", "already " + std::to_string(users.size()) +
                                                     " users, at most " +
                                                     std::to_string(limits::kMaxSnmpV3Users));
        } else {
            users.push_back(user);
        }
    });
    // Only the name, role and protocols are logged; no passphrase or key is written.
    LOG_AT(info) << "Settings:SNMPv3Users: set " << name << " " << role << " " << authProtocol
                 << " " << privProtocol;
}

void SnmpV3UserBook::remove(const std::string& name) {
    changes_.changeSetting("SNMPv3Users", [&](pwrline::Settings& s) {
        auto& users = s.SNMPv3Users;
        const auto it =
            std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.name == name; });
        // The match is exact and case-sensitive. An unknown name is refused rather than treated as
        // already deleted.
        if (it == users.end()) bounds::refuse("DeleteSNMPv3User name", "no such user");
        users.erase(it);
    });
    LOG_AT(info) << "Settings:SNMPv3Users: deleted " << name;
}

}  // namespace DBusServer
