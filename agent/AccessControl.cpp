#include "AccessControl.hpp"

#include <cstring>
#include <vector>

#include "NetSnmp.hpp"

// Net-SNMP's community-to-security-name list has no public header.
extern "C" void netsnmp_udp_com2SecList_free(void);

namespace snmpaccess {

namespace {

constexpr const char* kReadGroup = "v1v2readGroup";
constexpr const char* kWriteGroup = "v1v2writeGroup";
constexpr const char* kV3ReadGroup = "v3readGroup";
constexpr const char* kV3WriteGroup = "v3writeGroup";
constexpr const char* kReadView = "v1ReadView";
constexpr const char* kAdminReadView = "v3AdminReadView";
constexpr const char* kWriteView = "v1WriteView";
constexpr const char* kNoWriteView = "v1NoWriteView";
constexpr const char* kNotifyView = "v1NotifyView";

void addCommunity(const std::string& community, const char* securityName) {
    // A blanked community switches that access off: it matches no request.
    if (community.empty()) return;
    com2SecEntry* entry = nullptr;
    const int rc = netsnmp_udp_com2SecEntry_create(&entry, community.c_str(), securityName, nullptr,
                                                   nullptr, nullptr, 0);
    if (rc != C2SE_ERR_SUCCESS) {
        snmp_log(LOG_ERR, "access: community for %s refused (%d)\n", securityName, rc);
    }
}

void addGroup(int model, const char* securityName, const char* group,
              int storage = SNMP_STORAGE_NONVOLATILE) {
    auto* entry = vacm_createGroupEntry(model, securityName);
    if (entry == nullptr) return;
    strlcpy(entry->groupName, group, sizeof entry->groupName);
    entry->storageType = storage;
    entry->status = SNMP_ROW_ACTIVE;
    free(entry->reserved);
    entry->reserved = nullptr;
}

void addAccess(const char* group, int model, const char* read, const char* write,
               int level = SNMP_SEC_LEVEL_NOAUTH) {
    auto* entry = vacm_createAccessEntry(group, "", model, level);
    if (entry == nullptr) return;
    strlcpy(entry->views[VACM_VIEW_READ], read, VACMSTRINGLEN);
    strlcpy(entry->views[VACM_VIEW_WRITE], write, VACMSTRINGLEN);
    strlcpy(entry->views[VACM_VIEW_NOTIFY], kNotifyView, VACMSTRINGLEN);
    entry->contextMatch = CONTEXT_MATCH_EXACT;
    entry->storageType = SNMP_STORAGE_NONVOLATILE;
    entry->status = SNMP_ROW_ACTIVE;
    free(entry->reserved);
    entry->reserved = nullptr;
}

void addView(const char* name, const agentoids::Oid& subtree, bool included) {
    auto oids = toNetSnmp(subtree);
    auto* entry = vacm_createViewEntry(name, oids.data(), oids.size());
    if (entry == nullptr) return;
    entry->viewMaskLen = 0;
    entry->viewType = included ? SNMP_VIEW_INCLUDED : SNMP_VIEW_EXCLUDED;
    entry->viewStorageType = SNMP_STORAGE_NONVOLATILE;
    entry->viewStatus = SNMP_ROW_ACTIVE;
    free(entry->reserved);
    entry->reserved = nullptr;
}

void addGroupBothVersions(const char* securityName, const char* group) {
    addGroup(SNMP_SEC_MODEL_SNMPv2c, securityName, group);
    addGroup(SNMP_SEC_MODEL_SNMPv1, securityName, group);
}

void addAccessBothVersions(const char* group, const char* read, const char* write) {
    addAccess(group, SNMP_SEC_MODEL_SNMPv2c, read, write);
    addAccess(group, SNMP_SEC_MODEL_SNMPv1, read, write);
}

void addViews() {
    // The target MIB's parameter rows hold the trap community; no manager may read them.
    for (const char* view : {kReadView, kAdminReadView}) {
        addView(view, agentoids::kInternet, true);
        addView(view, agentoids::kTargetMib, false);
        addView(view, agentoids::kCommunityMib, false);
    }
    // Who the v3 users are and what they may do is for the read-write role alone.
    addView(kReadView, agentoids::kUsmUserTable, false);
    addView(kReadView, agentoids::kVacmMib, false);
    addView(kWriteView, agentoids::kWritableSubtree, true);
    addView(kNoWriteView, agentoids::kInternet, false);
    addView(kNotifyView, agentoids::kInternet, true);
}

void clear() {
    netsnmp_udp_com2SecList_free();
    vacm_destroyAllGroupEntries();
    vacm_destroyAllAccessEntries();
    vacm_destroyAllViewEntries();
}

}  // namespace

void installNone() {
    clear();
    addAccessBothVersions(kReadGroup, kReadView, kNoWriteView);
    addAccessBothVersions(kWriteGroup, kReadView, kWriteView);
    // The library's minimum level: a user's request without privacy is refused.
    addAccess(kV3ReadGroup, SNMP_SEC_MODEL_USM, kReadView, kNoWriteView, SNMP_SEC_LEVEL_AUTHPRIV);
    addAccess(kV3WriteGroup, SNMP_SEC_MODEL_USM, kAdminReadView, kWriteView,
              SNMP_SEC_LEVEL_AUTHPRIV);
    addViews();
}

void install(const Communities& c, const std::vector<V3User>& users) {
    installNone();
    for (const auto& user : users) {
        // Volatile: a user's name must not reach the persistent file either.
        addGroup(SNMP_SEC_MODEL_USM, user.name.c_str(),
                 user.role == "rw" ? kV3WriteGroup : kV3ReadGroup, SNMP_STORAGE_VOLATILE);
    }
    if (!c.v1v2c) return;
    // The read-write community is looked up first, so with equal strings it keeps write access.
    // The trap community only goes out with notifications: a request naming it matches no entry
    // (unanswered, counted as a bad community) unless it is also a request community.
    addCommunity(c.readWrite, kWriteSecurityName);
    if (c.readOnly != c.readWrite) {
        addCommunity(c.readOnly, kReadSecurityName);
        addGroupBothVersions(kReadSecurityName, kReadGroup);
    }
    addGroupBothVersions(kWriteSecurityName, kWriteGroup);
}

}  // namespace snmpaccess
