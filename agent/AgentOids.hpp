#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Object identifiers served by the agent, defined once.
namespace agentoids {

using Oid = std::vector<uint32_t>;

// The private subtree: scalars under .300, the trap target table under .330, notifications under
// .0.
inline const Oid kPrivateRoot{1, 3, 6, 1, 4, 1, 32473, 1, 6};
inline const Oid kEnterprise{1, 3, 6, 1, 4, 1, 32473};
// Only this subtree may be written by a manager.
inline const Oid kWritableSubtree{1, 3, 6, 1, 4, 1, 32473, 1};
// The tree every community with read access sees.
inline const Oid kInternet{1, 3, 6, 1};
// SNMP-TARGET-MIB (its parameter rows carry the trap community) and SNMP-COMMUNITY-MIB: never
// readable, so no manager can learn a community string.
inline const Oid kTargetMib{1, 3, 6, 1, 6, 3, 12};
inline const Oid kCommunityMib{1, 3, 6, 1, 6, 3, 18};
// usmUserTable (user names and their protocols) and SNMP-VIEW-BASED-ACM-MIB (which user may
// write): for the v3 users of the read-write role only, never for a community.
inline const Oid kUsmUserTable{1, 3, 6, 1, 6, 3, 15, 1, 2};
inline const Oid kVacmMib{1, 3, 6, 1, 6, 3, 16};

// ENTITY-MIB: entPhysicalTable and entLastChangeTime (without .0); ENTITY-SENSOR-MIB:
// entPhySensorTable, indexed by entPhysicalIndex.
inline const Oid kEntPhysicalTable{1, 3, 6, 1, 2, 1, 47, 1, 1, 1};
inline const Oid kEntLastChangeTime{1, 3, 6, 1, 2, 1, 47, 1, 4, 1};
inline const Oid kEntPhySensorTable{1, 3, 6, 1, 2, 1, 99, 1, 1};
// zeroDotZero: no registered type.
inline const Oid kZeroDotZero{0, 0};

// A private scalar: its sub-identifiers below kPrivateRoot (without the trailing .0).
inline Oid privateOid(std::initializer_list<uint32_t> tail) {
    Oid oid = kPrivateRoot;
    oid.insert(oid.end(), tail);
    return oid;
}

std::string toString(const Oid& oid);

}  // namespace agentoids
