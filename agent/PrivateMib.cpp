/*
 * Registers one Net-SNMP scalar handler per scalarTable row. Each registration carries a Leaf
 * naming the model and the scalar. handleLeaf answers gets from the model and hands set requests
 * to settransaction: reserve opens the request with the parsed value, and proceed carries it
 * through the later phases.
 */
#include "PrivateMib.hpp"

#include "NetSnmp.hpp"
#include "SetTransaction.hpp"

namespace {

struct Leaf {
    SensorModel* model;
    Scalar scalar;
};

// The request's value as the model sees it, or nothing for a syntax no scalar has.
std::optional<ScalarValue> requestValue(const netsnmp_variable_list* vb) {
    // Integers are narrowed to the model's int32_t; any syntax other than integer or octet string
    // gives nothing, which the reserve lambda turns into WrongType.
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

int handleLeaf(netsnmp_mib_handler* handler, netsnmp_handler_registration* reg,
               netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    const auto& leaf = *static_cast<Leaf*>(reg->my_reg_void);
    for (auto* req = requests; req != nullptr; req = req->next) {
        if (req->processed) continue;
        switch (info->mode) {
            case MODE_GET:
                // When the model has no value for the scalar, the varbind is left as the request
                // had it.
                if (const auto value = leaf.model->getValue(leaf.scalar)) {
                    answer(req->requestvb, *value);
                }
                break;
            case MODE_SET_RESERVE1:
                // Only the first set phase parses the value; every later phase, and any mode
                // besides get, goes through proceed with the transaction reserve built.
                settransaction::reserve(*leaf.model, info, req, [&](SetRequest& request) {
                    const auto value = requestValue(req->requestvb);
                    return value ? request.addScalar(req->index, leaf.scalar, *value)
                                 : SetResult::WrongType;
                });
                break;
            default:
                settransaction::proceed(*leaf.model, handler, reg, info, req);
                break;
        }
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

void registerPrivateMib(SensorModel& model) {
    // The registrations live as long as the agent, and so do their leaves.
    static std::vector<Leaf> leaves;
    // Reserving first keeps push_back from moving the vector, so each &leaves.back() handed to a
    // registration stays valid.
    leaves.reserve(scalarTable().size());
    for (const auto& info : scalarTable()) {
        leaves.push_back({&model, info.id});
        const auto oids = toNetSnmp(info.oid);
        auto* reg = netsnmp_create_handler_registration(
            info.name, handleLeaf, oids.data(), oids.size(),
            info.writable ? HANDLER_CAN_RWRITE : HANDLER_CAN_RONLY);
        reg->my_reg_void = &leaves.back();
        // A failed registration is logged and the remaining scalars still register.
        if (netsnmp_register_scalar(reg) != MIB_REGISTERED_OK) {
            snmp_log(LOG_ERR, "main: %s not registered\n", info.name);
        }
    }
}
