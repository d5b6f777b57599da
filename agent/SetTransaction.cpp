#include "SetTransaction.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace settransaction {

namespace {

constexpr const char* kTransactionData = "rfagentd:set";

// One set request as it passes through the set modes; kept with Net-SNMP's request info.
struct Transaction {
    explicit Transaction(const SensorModel& model) : request(model) {}
    ~Transaction() {
        for (auto* cache : waiting) netsnmp_free_delegated_cache(cache);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    SetRequest request;
    std::optional<BindingErrors> conflicts;  // the check of RESERVE2, made once
    bool started = false;
    std::optional<BindingErrors> outcome;           // once the writes are over
    std::vector<netsnmp_delegated_cache*> waiting;  // the bindings delegated until then
};

using Held = std::shared_ptr<Transaction>;

void deleteHeld(void* data) { delete static_cast<Held*>(data); }

const Held& transactionOf(const SensorModel& model, netsnmp_agent_request_info* info) {
    auto* held = static_cast<Held*>(netsnmp_agent_get_list_data(info, kTransactionData));
    if (held == nullptr) {
        held = new Held(std::make_shared<Transaction>(model));
        netsnmp_agent_add_list_data(info,
                                    netsnmp_create_data_list(kTransactionData, held, deleteHeld));
    }
    return *held;
}

void setError(netsnmp_agent_request_info* info, netsnmp_request_info* request,
              const BindingErrors& errors) {
    const auto error = errors.find(request->index);
    if (error != errors.end()) netsnmp_set_request_error(info, request, toSnmpError(error->second));
}

// The writes are over: each delegated binding takes its result, and the loop's next check of
// outstanding requests carries the request on.
void finish(const std::weak_ptr<Transaction>& weak, const BindingErrors& errors) {
    const auto transaction = weak.lock();
    if (!transaction) return;
    transaction->outcome = errors;
    for (auto* cache : transaction->waiting) {
        // Only while Net-SNMP still holds the request (it may have dropped it, e.g. at shutdown).
        if (auto* valid = netsnmp_handler_check_cache(cache)) {
            valid->requests->delegated = REQUEST_IS_NOT_DELEGATED;
            setError(valid->reqinfo, valid->requests, errors);
        }
        netsnmp_free_delegated_cache(cache);
    }
    transaction->waiting.clear();
}

// ACTION: the first binding starts the request's writes; every binding waits for their end.
void act(SensorModel& model, const Held& transaction, netsnmp_mib_handler* handler,
         netsnmp_handler_registration* registration, netsnmp_agent_request_info* info,
         netsnmp_request_info* request) {
    if (!transaction->started) {
        transaction->started = true;
        model.commit(transaction->request,
                     [weak = std::weak_ptr<Transaction>(transaction)](const BindingErrors& errors) {
                         finish(weak, errors);
                     });
    }
    if (transaction->outcome) {
        setError(info, request, *transaction->outcome);
        return;
    }
    request->delegated = REQUEST_IS_DELEGATED;
    transaction->waiting.push_back(
        netsnmp_create_delegated_cache(handler, registration, info, request, nullptr));
}

}  // namespace

int toSnmpError(SetResult result) {
    switch (result) {
        case SetResult::Ok:
            return SNMP_ERR_NOERROR;
        case SetResult::WrongType:
            return SNMP_ERR_WRONGTYPE;
        case SetResult::WrongLength:
            return SNMP_ERR_WRONGLENGTH;
        case SetResult::WrongValue:
            return SNMP_ERR_WRONGVALUE;
        case SetResult::NotWritable:
            return SNMP_ERR_NOTWRITABLE;
        case SetResult::CommitFailed:
            return SNMP_ERR_COMMITFAILED;
        case SetResult::UndoFailed:
            return SNMP_ERR_UNDOFAILED;
    }
    return SNMP_ERR_GENERR;
}

void reserve(SensorModel& model, netsnmp_agent_request_info* info, netsnmp_request_info* request,
             const std::function<SetResult(SetRequest&)>& add) {
    const SetResult result = add(transactionOf(model, info)->request);
    if (result != SetResult::Ok) netsnmp_set_request_error(info, request, toSnmpError(result));
}

void proceed(SensorModel& model, netsnmp_mib_handler* handler,
             netsnmp_handler_registration* registration, netsnmp_agent_request_info* info,
             netsnmp_request_info* request) {
    const int mode = info->mode;
    if (mode != MODE_SET_RESERVE2 && mode != MODE_SET_ACTION && mode != MODE_SET_UNDO) return;
    const Held& transaction = transactionOf(model, info);
    switch (mode) {
        case MODE_SET_RESERVE2:
            if (!transaction->conflicts)
                transaction->conflicts = transaction->request.checkTogether();
            setError(info, request, *transaction->conflicts);
            break;
        case MODE_SET_ACTION:
            act(model, transaction, handler, registration, info, request);
            break;
        case MODE_SET_UNDO:
            // A failed request has put itself back. Writes that all succeeded while a binding
            // outside this MIB failed stay: the manager must hear that they were not undone.
            if (transaction->outcome && transaction->outcome->empty()) {
                netsnmp_set_request_error(info, request, SNMP_ERR_UNDOFAILED);
            }
            break;
        default:
            break;
    }
}

}  // namespace settransaction
