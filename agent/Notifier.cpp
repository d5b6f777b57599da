#include "Notifier.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>

#include "ManagerAddressList.hpp"
#include "Scalars.hpp"

namespace {

using agentoids::privateOid;

struct AlarmNotification {
    agentoids::Oid oid;
    std::vector<Scalar> bindings;
};

// Event code of the measurement signal -> notification and its bindings, in order.
const std::map<int, AlarmNotification>& alarmNotifications() {
    static const std::map<int, AlarmNotification> table{
        {0,
         {privateOid({0, 1}),
          {Scalar::Name, Scalar::MinVswrLimit, Scalar::MinVswrAlarm, Scalar::Vswr}}},
        {1,
         {privateOid({0, 2}),
          {Scalar::Name, Scalar::MaxVswrLimit, Scalar::MaxVswrAlarm, Scalar::Vswr}}},
        {2,
         {privateOid({0, 3}),
          {Scalar::Name, Scalar::MinPowerLimit, Scalar::MinPowerAlarm, Scalar::ForwardPower}}},
        {3,
         {privateOid({0, 4}),
          {Scalar::Name, Scalar::MaxPowerLimit, Scalar::MaxPowerAlarm, Scalar::ForwardPower}}},
        {8,
         {privateOid({0, 5}),
          {Scalar::Name, Scalar::PTTMode, Scalar::PTTState, Scalar::ForwardPower,
           Scalar::ReflectedPower, Scalar::Vswr}}},
        {9, {privateOid({0, 6}), {}}},
    };
    return table;
}

const agentoids::Oid kSysUpTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
const agentoids::Oid kSnmpTrapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const agentoids::Oid kColdStart{1, 3, 6, 1, 6, 3, 1, 1, 5, 1};

void addBinding(netsnmp_variable_list** list, const agentoids::Oid& name, const ScalarValue& v) {
    auto oids = toNetSnmp(name);
    oids.push_back(0);
    if (const auto* text = std::get_if<std::string>(&v)) {
        snmp_varlist_add_variable(list, oids.data(), oids.size(), ASN_OCTET_STR, text->data(),
                                  text->size());
    } else {
        const long number = std::get<int32_t>(v);
        snmp_varlist_add_variable(list, oids.data(), oids.size(), ASN_INTEGER, &number,
                                  sizeof number);
    }
}

}  // namespace

namespace {

// The library's probe user: the empty name without authentication, as its own discovery uses.
void ensureProbeUser() {
    if (usm_get_user(nullptr, 0, "") != nullptr) return;
    struct usmUser* user = usm_create_user();
    if (user == nullptr) return;
    user->name = strdup("");
    user->secName = strdup("");
    user->userStorageType = ST_VOLATILE;  // never written to the persistent file
    usm_add_user(user);
}

int onProbeAnswer(int op, netsnmp_session*, int, netsnmp_pdu*, void* magic) {
    auto* d = static_cast<Notifier::Destination*>(magic);
    d->probing = false;
    if (op == NETSNMP_CALLBACK_OP_TIMED_OUT) d->unanswered = true;
    return 1;
}

int onInformAnswer(int op, netsnmp_session*, int, netsnmp_pdu*, void*) {
    if (op == NETSNMP_CALLBACK_OP_TIMED_OUT) {
        snmp_log(LOG_WARNING, "notification: inform not acknowledged\n");
    }
    return 1;
}

// The receiver's copy of the inform user (its keys localized with the receiver's engine ID).
void forgetReceiverUser(const netsnmp_session* session, const std::string& user) {
    if (session->securityEngineIDLen == 0) return;
    if (auto* u =
            usm_get_user(session->securityEngineID, session->securityEngineIDLen, user.c_str())) {
        usm_remove_user(u);
        usm_free_user(u);
    }
}

}  // namespace

Notifier::~Notifier() { closeAll(); }

void Notifier::closeAll() {
    for (auto* s : sessions_) snmp_close(s);
    sessions_.clear();
    for (auto& d : informs_) {
        for (auto* pdu : d->waiting) snmp_free_pdu(pdu);
        forgetReceiverUser(d->session, d->user);
        snmp_close(d->session);
    }
    informs_.clear();
}

void Notifier::setDestinations(const std::vector<std::string>& addresses,
                               const std::string& community, const V3User* informUser) {
    closeAll();
    for (const auto& address : addresses) {
        // An address may name its own port (a.b.c.d:port), for managers that listen elsewhere.
        // Only numeric addresses are taken: the library would look a name up on this thread.
        auto peer = numericPeer(address, kTrapPort);
        if (!peer) {
            snmp_log(LOG_ERR, "notification: destination %s is not a numeric address\n",
                     address.c_str());
            continue;
        }
        if (informUser != nullptr) {
            openInform(*peer, *informUser);
        } else {
            openV2(*peer, community);
        }
    }
}

void Notifier::openV2(const std::string& peer, const std::string& community) {
    netsnmp_session config;
    snmp_sess_init(&config);
    config.version = SNMP_VERSION_2c;
    config.peername = const_cast<char*>(peer.c_str());
    config.community = reinterpret_cast<u_char*>(const_cast<char*>(community.data()));
    config.community_len = community.size();
    config.callback = nullptr;
    netsnmp_session* session = snmp_open(&config);
    if (session == nullptr) {
        snmp_log(LOG_ERR, "notification: destination %s refused\n", peer.c_str());
        return;
    }
    sessions_.push_back(session);
}

void Notifier::openInform(const std::string& peer, const V3User& user) {
    const auto auth = authProtocolOid(user.authProtocol);
    const auto priv = privProtocolOid(user.privProtocol);
    if (auth.oid == nullptr || priv.oid == nullptr) return;
    netsnmp_session config;
    snmp_sess_init(&config);
    config.version = SNMP_VERSION_3;
    config.peername = const_cast<char*>(peer.c_str());
    config.securityModel = SNMP_SEC_MODEL_USM;
    config.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    config.securityName = const_cast<char*>(user.name.c_str());
    config.securityNameLen = user.name.size();
    config.securityAuthProto = const_cast<oid*>(auth.oid);
    config.securityAuthProtoLen = auth.length;
    config.securityPrivProto = const_cast<oid*>(priv.oid);
    config.securityPrivProtoLen = priv.length;
    // Master keys: the library localizes them once the receiver's engine ID is known.
    config.securityAuthKeyLen = std::min(user.authKey.size(), sizeof config.securityAuthKey);
    std::copy_n(user.authKey.begin(), config.securityAuthKeyLen, config.securityAuthKey);
    config.securityPrivKeyLen = std::min(user.privKey.size(), sizeof config.securityPrivKey);
    std::copy_n(user.privKey.begin(), config.securityPrivKeyLen, config.securityPrivKey);
    config.flags |= SNMP_FLAGS_DONT_PROBE;
    config.retries = kInformRetries;
    config.timeout = kInformTimeoutUs;
    config.callback = nullptr;
    netsnmp_session* session = snmp_open(&config);
    OPENSSL_cleanse(config.securityAuthKey, sizeof config.securityAuthKey);
    OPENSSL_cleanse(config.securityPrivKey, sizeof config.securityPrivKey);
    if (session == nullptr) {
        snmp_log(LOG_ERR, "notification: destination %s refused\n", peer.c_str());
        return;
    }
    // The library clears the flag once the session is open; without it every send of an inform
    // would first wait for a synchronous discovery.
    session->flags |= SNMP_FLAGS_DONT_PROBE;
    auto d = std::make_unique<Destination>();
    d->session = session;
    d->user = user.name;
    informs_.push_back(std::move(d));
}

void Notifier::flushInforms() {
    for (auto& d : informs_) {
        if (!d->ready && d->session->securityEngineIDLen > 0) {
            d->session->flags &= ~SNMP_FLAGS_USER_CREATED;
            d->ready = usm_create_user_from_session(d->session) == SNMPERR_SUCCESS;
        }
        if (!d->ready && d->unanswered) {
            // Each notification gets one discovery with the session's retries, then is dropped.
            snmp_log(LOG_WARNING, "notification: %zu informs dropped, receiver did not answer\n",
                     d->waiting.size());
            for (auto* pdu : d->waiting) snmp_free_pdu(pdu);
            d->waiting.clear();
            d->unanswered = false;
        }
        if (!d->ready) {
            if (!d->probing && !d->waiting.empty()) {
                // The discovery: an unauthenticated get whose report names the engine ID.
                ensureProbeUser();
                netsnmp_pdu* probe = snmp_pdu_create(SNMP_MSG_GET);
                probe->version = SNMP_VERSION_3;
                probe->securityName = strdup("");
                probe->securityNameLen = 0;
                probe->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
                probe->securityModel = SNMP_SEC_MODEL_USM;
                d->probing = snmp_async_send(d->session, probe, onProbeAnswer, d.get()) != 0;
                if (!d->probing) snmp_free_pdu(probe);
            }
            continue;
        }
        while (!d->waiting.empty()) {
            netsnmp_pdu* pdu = d->waiting.front();
            d->waiting.pop_front();
            if (snmp_async_send(d->session, pdu, onInformAnswer, nullptr) == 0) snmp_free_pdu(pdu);
        }
    }
}
void Notifier::sendColdStart() { send(kColdStart, nullptr); }

void Notifier::sendAlarm(int eventCode, const SensorModel& model) {
    const auto it = alarmNotifications().find(eventCode);
    if (it == alarmNotifications().end()) return;
    netsnmp_variable_list* bindings = nullptr;
    for (const auto scalar : it->second.bindings) {
        addBinding(&bindings, scalarInfo(scalar).oid, *model.getValue(scalar));
    }
    send(it->second.oid, bindings);
}

void Notifier::send(const agentoids::Oid& trapOid, netsnmp_variable_list* bindings) {
    netsnmp_variable_list* head = nullptr;
    const auto upTime = toNetSnmp(kSysUpTime);
    const u_long ticks = netsnmp_get_agent_uptime();
    snmp_varlist_add_variable(&head, upTime.data(), upTime.size(), ASN_TIMETICKS, &ticks,
                              sizeof ticks);
    const auto trapOidName = toNetSnmp(kSnmpTrapOid);
    const auto trapOidValue = toNetSnmp(trapOid);
    snmp_varlist_add_variable(&head, trapOidName.data(), trapOidName.size(), ASN_OBJECT_ID,
                              trapOidValue.data(), trapOidValue.size() * sizeof(oid));
    head->next_variable->next_variable = bindings;
    for (auto* session : sessions_) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
        pdu->variables = snmp_clone_varbind(head);
        if (snmp_send(session, pdu) == 0) snmp_free_pdu(pdu);
    }
    for (auto& d : informs_) {
        if (d->waiting.size() >= kMaxWaitingInforms) {
            snmp_log(LOG_WARNING, "notification: inform dropped, receiver not yet discovered\n");
            continue;
        }
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_INFORM);
        pdu->variables = snmp_clone_varbind(head);
        d->waiting.push_back(pdu);
    }
    snmp_free_varbind(head);
    flushInforms();
}
