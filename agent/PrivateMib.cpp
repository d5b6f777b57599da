#include "PrivateMib.hpp"

#include "NetSnmp.hpp"

namespace {

struct Leaf {
    SensorModel* model;
    Scalar scalar;
};

int toSnmpError(SetResult r) {
    switch (r) {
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
    }
    return SNMP_ERR_GENERR;
}

// The request's value as the model sees it, or nothing for a syntax no scalar has.
std::optional<ScalarValue> requestValue(const netsnmp_variable_list* vb) {
    if (vb->type == ASN_INTEGER && vb->val.integer != nullptr) {
        return static_cast<int32_t>(*vb->val.integer);
    }
    if (vb->type == ASN_OCTET_STR) {
        return std::string(reinterpret_cast<const char*>(vb->val.string), vb->val_len);
    }
    return std::nullopt;
}

void answer(netsnmp_variable_list* vb, const ScalarValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        snmp_set_var_typed_value(vb, ASN_OCTET_STR, text->data(), text->size());
    } else {
        const long number = std::get<int32_t>(value);
        snmp_set_var_typed_value(vb, ASN_INTEGER, &number, sizeof number);
    }
}

constexpr const char* kUndoData = "undo";

void deleteUndo(void* data) { delete static_cast<ScalarValue*>(data); }

void reserve(const Leaf& leaf, netsnmp_agent_request_info* info, netsnmp_request_info* req) {
    const auto value = requestValue(req->requestvb);
    SetResult result = value ? leaf.model->checkValue(leaf.scalar, *value) : SetResult::WrongType;
    if (result == SetResult::Ok && !leaf.model->setsEnabled()) result = SetResult::NotWritable;
    if (result != SetResult::Ok) netsnmp_set_request_error(info, req, toSnmpError(result));
}

void apply(const Leaf& leaf, netsnmp_agent_request_info* info, netsnmp_request_info* req) {
    const auto old = leaf.model->getValue(leaf.scalar);
    const SetResult result = leaf.model->setValue(leaf.scalar, *requestValue(req->requestvb));
    if (result != SetResult::Ok) {
        netsnmp_set_request_error(info, req, toSnmpError(result));
        return;
    }
    // The reset and zero actions have nothing to put back.
    if (leaf.scalar != Scalar::ResetAlarms && leaf.scalar != Scalar::Zero && old) {
        netsnmp_request_add_list_data(
            req, netsnmp_create_data_list(kUndoData, new ScalarValue(*old), deleteUndo));
    }
}

// Another binding of the same request failed: put back only what this binding's write changed.
void undo(const Leaf& leaf, netsnmp_agent_request_info* info, netsnmp_request_info* req) {
    const auto* old = static_cast<ScalarValue*>(netsnmp_request_get_list_data(req, kUndoData));
    if (old != nullptr && leaf.model->setValue(leaf.scalar, *old) != SetResult::Ok) {
        netsnmp_set_request_error(info, req, SNMP_ERR_UNDOFAILED);
    }
}

int handleLeaf(netsnmp_mib_handler*, netsnmp_handler_registration* reg,
               netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    const auto& leaf = *static_cast<Leaf*>(reg->my_reg_void);
    for (auto* req = requests; req != nullptr; req = req->next) {
        if (req->processed) continue;
        switch (info->mode) {
            case MODE_GET:
                if (const auto value = leaf.model->getValue(leaf.scalar)) {
                    answer(req->requestvb, *value);
                }
                break;
            case MODE_SET_RESERVE1:
                reserve(leaf, info, req);
                break;
            case MODE_SET_ACTION:
                apply(leaf, info, req);
                break;
            case MODE_SET_UNDO:
                undo(leaf, info, req);
                break;
            default:
                break;
        }
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

void registerPrivateMib(SensorModel& model) {
    // The registrations live as long as the agent, and so do their leaves.
    static std::vector<Leaf> leaves;
    leaves.reserve(scalarTable().size());
    for (const auto& info : scalarTable()) {
        leaves.push_back({&model, info.id});
        const auto oids = toNetSnmp(info.oid);
        auto* reg = netsnmp_create_handler_registration(
            info.name, handleLeaf, oids.data(), oids.size(),
            info.writable ? HANDLER_CAN_RWRITE : HANDLER_CAN_RONLY);
        reg->my_reg_void = &leaves.back();
        if (netsnmp_register_scalar(reg) != MIB_REGISTERED_OK) {
            snmp_log(LOG_ERR, "main: %s not registered\n", info.name);
        }
    }
}
