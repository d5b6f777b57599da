/*
 * Installs the sensor's SNMPv3 users into the library's USM table. apply compares the new list
 * with the held one by name and removes each user that vanished or changed. It then creates the
 * new and changed ones through addToLibrary, which maps protocol names to library OIDs and
 * localizes both master keys with the agent's current engine ID. Users that cannot be installed
 * are left out of users_, so the next apply tries them again.
 */
#include "UsmUsers.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "NetSnmp.hpp"

// ProtocolOid holds the library's OIDs as unsigned long pointers, and they are passed on as oid*
// below, which holds only while both types have the same size.
static_assert(sizeof(oid) == sizeof(unsigned long), "Net-SNMP's oid is an unsigned long here");

ProtocolOid authProtocolOid(const std::string& name) {
    static const std::map<std::string, ProtocolOid> table{
        {"SHA-1", {usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol)}},
        {"SHA-224", {usmHMAC128SHA224AuthProtocol, OID_LENGTH(usmHMAC128SHA224AuthProtocol)}},
        {"SHA-256", {usmHMAC192SHA256AuthProtocol, OID_LENGTH(usmHMAC192SHA256AuthProtocol)}},
        {"SHA-384", {usmHMAC256SHA384AuthProtocol, OID_LENGTH(usmHMAC256SHA384AuthProtocol)}},
        {"SHA-512", {usmHMAC384SHA512AuthProtocol, OID_LENGTH(usmHMAC384SHA512AuthProtocol)}},
    };
    const auto it = table.find(name);
    // A name outside the table gives a null OID, which makes addToLibrary refuse the user.
    return it == table.end() ? ProtocolOid{} : it->second;
}

ProtocolOid privProtocolOid(const std::string& name) {
    static const std::map<std::string, ProtocolOid> table{
        {"AES-128", {usmAESPrivProtocol, OID_LENGTH(usmAESPrivProtocol)}},
        {"AES-192", {usmAES192PrivProtocol, OID_LENGTH(usmAES192PrivProtocol)}},
        {"AES-256", {usmAES256PrivProtocol, OID_LENGTH(usmAES256PrivProtocol)}},
    };
    const auto it = table.find(name);
    return it == table.end() ? ProtocolOid{} : it->second;
}

namespace {

std::vector<u_char> localEngineId() {
    std::vector<u_char> id(USM_MAX_ID_LENGTH);
    // The buffer is sized for the largest engine ID, then cut to the length the library reports.
    id.resize(snmpv3_get_engineID(id.data(), id.size()));
    return id;
}

// The key localized with the agent's engine ID (RFC 3414 2.6), `length` bytes of it.
bool localize(const ProtocolOid& auth, const std::vector<u_char>& engineId,
              const std::vector<uint8_t>& masterKey, size_t length, u_char** out, size_t* outLen) {
    std::array<u_char, USM_MAX_KEYEDHASH_LENGTH> kul{};
    size_t kulLen = kul.size();
    // The master key is copied because generate_kul takes a non-const pointer.
    auto ku = masterKey;
    // The localized key is as long as the auth hash, 20 bytes for SHA-1; asking for 32 bytes then
    // fails here instead of being extended.
    if (generate_kul(const_cast<oid*>(auth.oid), auth.length, engineId.data(), engineId.size(),
                     ku.data(), ku.size(), kul.data(), &kulLen) != SNMPERR_SUCCESS ||
        kulLen < length) {
        return false;
    }
    *out = static_cast<u_char*>(netsnmp_memdup(kul.data(), length));
    *outLen = length;
    return *out != nullptr;
}

void removeFromLibrary(const std::string& name) {
    const auto engineId = localEngineId();
    if (auto* user = usm_get_user(engineId.data(), engineId.size(), name.c_str())) {
        usm_remove_user(user);
        usm_free_user(user);
    }
}

bool addToLibrary(const V3User& u) {
    const auto auth = authProtocolOid(u.authProtocol);
    const auto priv = privProtocolOid(u.privProtocol);
    const auto* privInfo = priv.oid ? sc_get_priv_alg_byoid(priv.oid, priv.length) : nullptr;
    const auto* authInfo = auth.oid ? sc_find_auth_alg_byoid(auth.oid, auth.length) : nullptr;
    if (authInfo == nullptr || privInfo == nullptr) return false;
    const auto engineId = localEngineId();
    struct usmUser* user = usm_create_user();
    if (user == nullptr) return false;
    user->engineID = static_cast<u_char*>(netsnmp_memdup(engineId.data(), engineId.size()));
    user->engineIDLen = engineId.size();
    user->name = strdup(u.name.c_str());
    user->secName = strdup(u.name.c_str());
    // Frees any protocol OID the new user already carries before replacing it.
    SNMP_FREE(user->authProtocol);
    user->authProtocol = snmp_duplicate_objid(const_cast<oid*>(auth.oid), auth.length);
    user->authProtocolLen = auth.length;
    SNMP_FREE(user->privProtocol);
    user->privProtocol = snmp_duplicate_objid(const_cast<oid*>(priv.oid), priv.length);
    user->privProtocolLen = priv.length;
    // The key must be as long as the cipher needs without extension (the sensor refuses AES-192
    // and AES-256 with shorter hashes).
    const bool keyed = localize(auth, engineId, u.authKey, authInfo->proper_length, &user->authKey,
                                &user->authKeyLen) &&
                       localize(auth, engineId, u.privKey, privInfo->proper_length, &user->privKey,
                                &user->privKeyLen);
    // Both keys are localized with the auth protocol's hash, the privacy key included; if either
    // fails, the half-built user is freed and never added.
    if (!keyed) {
        usm_free_user(user);
        return false;
    }
    user->userStatus = RS_ACTIVE;
    user->userStorageType = ST_VOLATILE;
    usm_add_user(user);
    return true;
}

}  // namespace

UsmUsers::~UsmUsers() = default;

const V3User* UsmUsers::find(const std::string& name) const {
    const auto it =
        std::find_if(users_.begin(), users_.end(), [&](const V3User& u) { return u.name == name; });
    return it == users_.end() ? nullptr : &*it;
}

void UsmUsers::apply(const std::vector<V3User>& users) {
    for (const auto& old : users_) {
        const auto it = std::find_if(users.begin(), users.end(),
                                     [&](const V3User& u) { return u.name == old.name; });
        // Removal comes first because a changed user is re-added below under the same name; a
        // changed user that then fails to install is no longer served at all.
        if (it == users.end() || !(*it == old)) removeFromLibrary(old.name);
    }
    std::vector<V3User> kept;
    for (const auto& user : users) {
        const V3User* old = find(user.name);
        // A user equal in every field, keys included, stays in the library untouched.
        if (old != nullptr && *old == user) {
            kept.push_back(user);
        } else if (addToLibrary(user)) {
            kept.push_back(user);
        } else {
            snmp_log(LOG_ERR, "usm: user %s not installed (unusable protocol or key)\n",
                     user.name.c_str());
        }
    }
    users_ = std::move(kept);
}
