#include "Notifier.hpp"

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

Notifier::~Notifier() { closeAll(); }

void Notifier::closeAll() {
    for (auto* s : sessions_) snmp_close(s);
    sessions_.clear();
}

void Notifier::setDestinations(const std::vector<std::string>& addresses,
                               const std::string& community) {
    closeAll();
    for (const auto& address : addresses) {
        netsnmp_session config;
        snmp_sess_init(&config);
        config.version = SNMP_VERSION_2c;
        // An address may name its own port (a.b.c.d:port), for managers that listen elsewhere.
        // Only numeric addresses are taken: the library would look a name up on this thread.
        auto peer = numericPeer(address, kTrapPort);
        if (!peer) {
            snmp_log(LOG_ERR, "notification: destination %s is not a numeric address\n",
                     address.c_str());
            continue;
        }
        config.peername = peer->data();
        config.community = reinterpret_cast<u_char*>(const_cast<char*>(community.data()));
        config.community_len = community.size();
        config.callback = nullptr;
        netsnmp_session* session = snmp_open(&config);
        if (session == nullptr) {
            snmp_log(LOG_ERR, "notification: destination %s refused\n", address.c_str());
            continue;
        }
        sessions_.push_back(session);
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
    snmp_free_varbind(head);
}
