/*
 * Sends each notification as a varbind list of sysUpTime.0, snmpTrapOID.0 and the event's
 * bindings. SNMPv2c trap sessions get their copy at once. Each inform destination queues its copy,
 * and flush moves it through a small state machine: probe for the engine ID, learn it from the
 * session, build the receiver's user, then send the queue. onProbeAnswer only records how the
 * probe ended, and the next flush judges it, counting failures against the backoff and
 * kInformRetries. closeAll frees queued PDUs and any user a destination created, then closes its
 * session.
 */
#include "Notifier.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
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
    // Codes missing from the map, such as 4 to 7, make sendAlarm send nothing; code 9 carries only
    // sysUpTime and snmpTrapOID.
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

// sysUpTime.0 and snmpTrapOID.0 lead every notification; coldStart is the trap OID sendColdStart
// uses.
const agentoids::Oid kSysUpTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
const agentoids::Oid kSnmpTrapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const agentoids::Oid kColdStart{1, 3, 6, 1, 6, 3, 1, 1, 5, 1};

void addBinding(netsnmp_variable_list** list, const agentoids::Oid& name, const ScalarValue& v) {
    // A scalar's instance needs the trailing .0; integers are widened to long, the width the
    // library reads for ASN_INTEGER.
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
    // The user is already present, for example from an earlier probe, so it is not added twice.
    if (usm_get_user(nullptr, 0, "") != nullptr) return;
    struct usmUser* user = usm_create_user();
    if (user == nullptr) return;
    user->name = strdup("");
    user->secName = strdup("");
    user->userStorageType = ST_VOLATILE;  // never written to the persistent file
    usm_add_user(user);
}

// The library takes the engine ID from a report only after this returns.
int onProbeAnswer(int op, netsnmp_session*, int, netsnmp_pdu*, void* magic) {
    auto* d = static_cast<Notifier::Destination*>(magic);
    using Probe = Notifier::Destination::Probe;
    // Any outcome other than a timeout counts as answered; whether an engine ID came with it is
    // seen in the session at the next flush.
    d->probe = op == NETSNMP_CALLBACK_OP_TIMED_OUT ? Probe::Unanswered : Probe::Answered;
    return 1;
}

int onInformAnswer(int op, netsnmp_session*, int, netsnmp_pdu*, void*) {
    // Only a missing acknowledgement is logged; an acknowledged inform needs nothing further.
    if (op == NETSNMP_CALLBACK_OP_TIMED_OUT) {
        snmp_log(LOG_WARNING, "notification: inform not acknowledged\n");
    }
    return 1;
}

bool isOwnEngineId(const netsnmp_session* session) {
    // Equal only when the length and every byte match the agent's own engine ID.
    std::array<u_char, USM_MAX_ID_LENGTH> own{};
    const size_t length = snmpv3_get_engineID(own.data(), own.size());
    return length == session->securityEngineIDLen &&
           std::equal(own.begin(), own.begin() + length, session->securityEngineID);
}

struct usmUser* receiverUser(const netsnmp_session* session, const std::string& user) {
    // The user is looked up under the receiver's engine ID, so the agent's own user of the same
    // name is a different entry.
    return usm_get_user(session->securityEngineID, session->securityEngineIDLen, user.c_str());
}

// The receiver's copy of the inform user (its keys localized with the receiver's engine ID),
// when this destination made it.
void forgetReceiverUser(const Notifier::Destination& d) {
    if (!d.createdUser) return;
    if (auto* u = receiverUser(d.session, d.user)) {
        usm_remove_user(u);
        usm_free_user(u);
    }
}

void dropWaiting(Notifier::Destination& d) {
    for (auto* pdu : d.waiting) snmp_free_pdu(pdu);
    d.waiting.clear();
}

}  // namespace

Notifier::~Notifier() { closeAll(); }

void Notifier::closeAll() {
    for (auto* s : sessions_) snmp_close(s);
    sessions_.clear();
    for (auto& d : informs_) {
        // Queued informs are freed and the receiver's user removed before snmp_close, since
        // receiverUser reads the engine ID from the still-open session.
        dropWaiting(*d);
        forgetReceiverUser(*d);
        snmp_close(d->session);
    }
    informs_.clear();
}

void Notifier::setDestinations(const std::vector<std::string>& addresses,
                               const std::string& community, const V3User* informUser) {
    // Every earlier session and queued inform goes first, so a second call replaces the
    // destinations rather than adding to them.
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
        // One user turns every destination into an inform destination; without one, all get v2c
        // traps with the community.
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
    // No callback: traps expect no reply.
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
    // A protocol the lookup does not know leaves this destination out, with no log line.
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
    // Keys longer than the session's buffers are cut to the buffer size.
    std::copy_n(user.authKey.begin(), config.securityAuthKeyLen, config.securityAuthKey);
    config.securityPrivKeyLen = std::min(user.privKey.size(), sizeof config.securityPrivKey);
    std::copy_n(user.privKey.begin(), config.securityPrivKeyLen, config.securityPrivKey);
    // Keeps snmp_open itself from running the synchronous discovery.
    config.flags |= SNMP_FLAGS_DONT_PROBE;
    config.retries = kInformRetries;
    config.timeout = kInformTimeoutUs;
    config.callback = nullptr;
    netsnmp_session* session = snmp_open(&config);
    // The key copies on this stack are wiped whether or not the session opened.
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
    const auto now = DiscoveryBackoff::Clock::now();
    for (auto& d : informs_) flush(*d, now);
}

void Notifier::flush(Destination& d, DiscoveryBackoff::Clock::time_point now) {
    // The engine ID appears in the session once the library has read a report; it is learned only
    // once, since ready and refused both end this step.
    if (!d.ready && !d.refused && d.session->securityEngineIDLen > 0) learnEngineId(d);
    if (d.refused) return;
    // An answer that names no engine ID is as useless as none: asked again at once, such a
    // receiver would be probed without end.
    if (!d.ready &&
        (d.probe == Destination::Probe::Answered || d.probe == Destination::Probe::Unanswered)) {
        onDiscoveryFailed(d, now);
    }
    if (!d.ready) {
        // Only one probe at a time, and only while informs wait and the backoff allows; with an
        // empty queue nothing is asked.
        if (d.probe == Destination::Probe::None && !d.waiting.empty() && d.backoff.mayAsk(now)) {
            probe(d);
        }
        return;
    }
    while (!d.waiting.empty()) {
        netsnmp_pdu* pdu = d.waiting.front();
        d.waiting.pop_front();
        // A zero return means the library did not take the PDU, so it is freed here; otherwise the
        // library owns it.
        if (snmp_async_send(d.session, pdu, onInformAnswer, nullptr) == 0) snmp_free_pdu(pdu);
    }
}

void Notifier::learnEngineId(Destination& d) {
    if (isOwnEngineId(d.session)) {
        snmp_log(LOG_ERR,
                 "notification: receiver %s answers with this agent's own engine ID, refused\n",
                 d.session->peername);
        d.refused = true;
        dropWaiting(d);
        return;
    }
    d.probe = Destination::Probe::None;
    d.backoff.succeeded();
    d.failedDiscoveries = 0;
    // Whether the user existed is taken before the call, so createdUser is true only when this
    // call added the receiver's copy, the one forgetReceiverUser later removes.
    const bool existed = receiverUser(d.session, d.user) != nullptr;
    d.session->flags &= ~SNMP_FLAGS_USER_CREATED;
    // If building the user fails, ready stays false, and with the engine ID still in the session
    // the next flush tries again.
    d.ready = usm_create_user_from_session(d.session) == SNMPERR_SUCCESS;
    d.createdUser = !existed && receiverUser(d.session, d.user) != nullptr;
}

void Notifier::onDiscoveryFailed(Destination& d, DiscoveryBackoff::Clock::time_point now) {
    d.probe = Destination::Probe::None;
    if (d.backoff.failed(now)) {
        snmp_log(LOG_WARNING,
                 "notification: receiver %s gave no engine ID; asked again after %lld s, doubling "
                 "to %lld s; informs dropped after %d failures\n",
                 d.session->peername, static_cast<long long>(DiscoveryBackoff::kFirstDelay.count()),
                 static_cast<long long>(DiscoveryBackoff::kMaxDelay.count()), kInformRetries);
    }
    // Every failure counts: with kInformRetries at 3, the first two keep the queue and the third
    // drops it and restarts the count, so informs queued later get three discoveries of their own.
    if (++d.failedDiscoveries >= kInformRetries) {
        dropWaiting(d);
        d.failedDiscoveries = 0;
    }
}

// The discovery: an unauthenticated get whose report names the engine ID.
void Notifier::probe(Destination& d) {
    // The empty user is made first so that the unauthenticated get has an entry to go out under.
    ensureProbeUser();
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    pdu->version = SNMP_VERSION_3;
    pdu->securityName = strdup("");
    pdu->securityNameLen = 0;
    pdu->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    pdu->securityModel = SNMP_SEC_MODEL_USM;
    // A failed send frees the PDU and leaves the state at None, so a later flush may ask again
    // when the backoff allows; the backoff is not charged for it.
    if (snmp_async_send(d.session, pdu, onProbeAnswer, &d) != 0) {
        d.probe = Destination::Probe::Sent;
    } else {
        snmp_free_pdu(pdu);
    }
}

void Notifier::sendColdStart() { send(kColdStart, nullptr); }

void Notifier::sendAlarm(int eventCode, const SensorModel& model) {
    const auto it = alarmNotifications().find(eventCode);
    if (it == alarmNotifications().end()) return;
    netsnmp_variable_list* bindings = nullptr;
    for (const auto scalar : it->second.bindings) {
        // Values are read at this moment, in the order of the notification's binding list.
        addBinding(&bindings, scalarInfo(scalar).oid, *model.getValue(scalar));
    }
    send(it->second.oid, bindings);
}

void Notifier::send(const agentoids::Oid& trapOid, netsnmp_variable_list* bindings) {
    netsnmp_variable_list* head = nullptr;
    const auto upTime = toNetSnmp(kSysUpTime);
    // The agent's uptime in centiseconds is the value of sysUpTime.0.
    const u_long ticks = netsnmp_get_agent_uptime();
    snmp_varlist_add_variable(&head, upTime.data(), upTime.size(), ASN_TIMETICKS, &ticks,
                              sizeof ticks);
    const auto trapOidName = toNetSnmp(kSnmpTrapOid);
    // The library takes the OID value's length in bytes, hence the count times sizeof(oid) below.
    const auto trapOidValue = toNetSnmp(trapOid);
    snmp_varlist_add_variable(&head, trapOidName.data(), trapOidName.size(), ASN_OBJECT_ID,
                              trapOidValue.data(), trapOidValue.size() * sizeof(oid));
    // The second variable added is snmpTrapOID, so the bindings follow it; freeing head at the end
    // frees them too, so send takes ownership of bindings.
    head->next_variable->next_variable = bindings;
    for (auto* session : sessions_) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
        pdu->variables = snmp_clone_varbind(head);
        if (snmp_send(session, pdu) == 0) snmp_free_pdu(pdu);
    }
    for (auto& d : informs_) {
        if (d->refused) continue;
        // A full queue drops the new inform and keeps the older ones: with 16 waiting, the 17th is
        // logged and lost.
        if (d->waiting.size() >= kMaxWaitingInforms) {
            snmp_log(LOG_WARNING, "notification: inform dropped, receiver not yet discovered\n");
            continue;
        }
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_INFORM);
        pdu->variables = snmp_clone_varbind(head);
        d->waiting.push_back(pdu);
    }
    // Each session and queue got its own clone, so the template list is freed here.
    snmp_free_varbind(head);
    // Queued informs go out now if their receiver is ready; otherwise a probe may start.
    flushInforms();
}
