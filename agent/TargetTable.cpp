/*
 * Serves a one-column table of the model's manager addresses through the library's table iterator.
 * registerTargetTable stores the model in a file-wide pointer and registers firstRow and nextRow,
 * which walk row numbers from 1 up to the address count and pass each number on as the row's
 * context. handleTable hands each unprocessed binding to serve. For a get, serve reads that row;
 * for a set, it checks the value and passes the write to the set transaction, which also handles
 * every later set mode. registerTargetTable must run before any request, since every callback
 * reads the stored model.
 */
#include "TargetTable.hpp"

#include <arpa/inet.h>

#include "NetSnmp.hpp"
#include "SetTransaction.hpp"

namespace {

constexpr long kAddressColumn = 2;
constexpr size_t kAddressMaxOctets = 15;

// Set by registerTargetTable; a second call would switch every callback to the new model.
SensorModel* tableModel = nullptr;

// Rows are numbered from 1; the loop context carries the row number.
netsnmp_variable_list* rowIndex(void** loopContext, netsnmp_variable_list* index, long row) {
    // An out-of-range row ends the walk: with no addresses, firstRow already returns null and the
    // table is empty; with three, nextRow stops after row 3.
    if (row < 1 || static_cast<size_t>(row) > tableModel->managerAddresses().size()) {
        return nullptr;
    }
    *loopContext = reinterpret_cast<void*>(row);
    snmp_set_var_typed_value(index, ASN_INTEGER, &row, sizeof row);
    return index;
}

netsnmp_variable_list* firstRow(void** loopContext, void** dataContext,
                                netsnmp_variable_list* index, netsnmp_iterator_info*) {
    const auto* row = rowIndex(loopContext, index, 1);
    *dataContext = *loopContext;
    return const_cast<netsnmp_variable_list*>(row);
}

netsnmp_variable_list* nextRow(void** loopContext, void** dataContext, netsnmp_variable_list* index,
                               netsnmp_iterator_info*) {
    auto* row = rowIndex(loopContext, index, reinterpret_cast<long>(*loopContext) + 1);
    *dataContext = *loopContext;
    return row;
}

// Empty, or a dotted-decimal IPv4 address of at most 15 characters.
bool validAddress(const std::string& text) {
    if (text.empty()) return true;
    in_addr parsed{};
    // The length test bounds the text before parsing; fifteen characters is the longest dotted
    // quad, as in 255.255.255.255.
    return text.size() <= kAddressMaxOctets && ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

std::string requestText(const netsnmp_variable_list* vb) {
    return {reinterpret_cast<const char*>(vb->val.string), vb->val_len};
}

int check(size_t row, const netsnmp_variable_list* vb) {
    // Checks run in a fixed order, so a wrong type is reported before a bad value, and a
    // disabled-sets error only for an otherwise acceptable value.
    if (row == 0) return SNMP_ERR_NOSUCHNAME;
    if (vb->type != ASN_OCTET_STR) return SNMP_ERR_WRONGTYPE;
    if (!validAddress(requestText(vb))) return SNMP_ERR_WRONGVALUE;
    if (!tableModel->setsEnabled()) return SNMP_ERR_NOTWRITABLE;
    return SNMP_ERR_NOERROR;
}

void serve(netsnmp_mib_handler* handler, netsnmp_handler_registration* reg,
           netsnmp_agent_request_info* info, netsnmp_request_info* req) {
    const auto row = reinterpret_cast<size_t>(netsnmp_extract_iterator_context(req));
    const auto* entry = tableModel->managerAddresses().get(row);
    switch (info->mode) {
        case MODE_GET:
            if (entry == nullptr) {
                netsnmp_set_request_error(info, req, SNMP_NOSUCHINSTANCE);
            } else {
                snmp_set_var_typed_value(req->requestvb, ASN_OCTET_STR, entry->data(),
                                         entry->size());
            }
            break;
        case MODE_SET_RESERVE1:
            // A row the iterator found no address for is passed as 0 and refused as noSuchName.
            if (const int error = check(entry ? row : 0, req->requestvb)) {
                netsnmp_set_request_error(info, req, error);
                break;
            }
            settransaction::reserve(*tableModel, info, req, [&](SetRequest& request) {
                return request.addManagerAddress(req->index, row, requestText(req->requestvb))
                           ? SetResult::Ok
                           : SetResult::NotWritable;
            });
            break;
        default:
            settransaction::proceed(*tableModel, handler, reg, info, req);
            break;
    }
}

int handleTable(netsnmp_mib_handler* handler, netsnmp_handler_registration* reg,
                netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    // Each binding is answered from its own row.
    for (auto* req = requests; req != nullptr; req = req->next) {
        // Errors are set on each binding itself, so the handler returns no error even when some
        // bindings fail.
        if (!req->processed) serve(handler, reg, info, req);
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

void registerTargetTable(SensorModel& model) {
    tableModel = &model;
    auto* table = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    netsnmp_table_helper_add_indexes(table, ASN_INTEGER, 0);
    table->min_column = kAddressColumn;
    table->max_column = kAddressColumn;
    auto* iterator = SNMP_MALLOC_TYPEDEF(netsnmp_iterator_info);
    iterator->get_first_data_point = firstRow;
    iterator->get_next_data_point = nextRow;
    iterator->table_reginfo = table;
    const auto oids = toNetSnmp(agentoids::privateOid({330}));
    auto* reg = netsnmp_create_handler_registration("snmpTargetIpEntry", handleTable, oids.data(),
                                                    oids.size(), HANDLER_CAN_RWRITE);
    if (netsnmp_register_table_iterator(reg, iterator) != MIB_REGISTERED_OK) {
        snmp_log(LOG_ERR, "main: snmpTargetIpEntry not registered\n");
    }
}
