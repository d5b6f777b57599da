/*
 * Serves the entity tables through Net-SNMP's table iterator. firstRow and nextRow walk a fixed,
 * gapless range of integer indexes, and on a GET the handler looks the row up in rows freshly
 * built from the model and turns the requested column into a typed varbind. Each registration's
 * my_reg_void points back at the EntityMib, which is how the free handler functions reach the
 * model and its ChangeTracker. A column with no field, or an index with no row, gives
 * noSuchInstance. entLastChangeTime is a scalar answered from the tracker, which is updated before
 * every answer.
 */
#include "EntityMib.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "NetSnmp.hpp"

namespace {

using entity::PhysicalRow;
using entity::SensorRow;

// Distinct wrappers, because two bare uint32_t alternatives in one variant could not be told
// apart; answer picks ASN_TIMETICKS or ASN_UNSIGNED by which one is held.
struct Ticks {
    uint32_t value;
};
struct Unsigned {
    uint32_t value;
};
// A column's value with its SNMP syntax.
using Cell = std::variant<int32_t, std::string, agentoids::Oid, Ticks, Unsigned>;

// Starts at 2 because column 1 is the table's index and is never served; each further enumerator
// is one more, so Uris is 18, the max_column the constructor registers.
enum class PhysicalColumn : unsigned {
    Descr = 2,
    VendorType,
    ContainedIn,
    Class,
    ParentRelPos,
    Name,
    HardwareRev,
    FirmwareRev,
    SoftwareRev,
    SerialNum,
    MfgName,
    ModelName,
    Alias,
    AssetId,
    IsFru,
    MfgDate,
    Uris,
};

// Numbered from 1, since this table's index comes from entPhysicalTable and none of its own
// columns is skipped; ValueUpdateRate is 8.
enum class SensorColumn : unsigned {
    Type = 1,
    Scale,
    Precision,
    Value,
    OperStatus,
    UnitsDisplay,
    ValueTimeStamp,
    ValueUpdateRate,
};

// The indexes of a table's rows, first to last without gaps.
struct RowRange {
    // Both ends are inclusive; rowAt refuses anything outside them, which ends the iteration.
    long first;
    long last;
};
// The unit's row plus one row per sensor; the sensor table starts one index later, leaving out the
// unit. Both ranges are non-const because the iterator keeps their addresses.
RowRange physicalRange{entity::kUnitIndex, entity::kUnitIndex + entity::kSensorCount};
RowRange sensorRange{entity::kUnitIndex + 1, entity::kUnitIndex + entity::kSensorCount};

// The agent's uptime in TimeTicks cut to 32 bits, so it wraps; freshness checks in EntityRows
// compare modularly.
uint32_t agentUptime() { return static_cast<uint32_t>(netsnmp_get_agent_uptime()); }

// A column outside the enum falls through the switch to the final return and becomes
// noSuchInstance in answerRows; each field converts into the Cell alternative of its own type.
std::optional<Cell> physicalCell(const PhysicalRow& r, unsigned column) {
    switch (static_cast<PhysicalColumn>(column)) {
        case PhysicalColumn::Descr:
            return r.descr;
        case PhysicalColumn::VendorType:
            return r.vendorType;
        case PhysicalColumn::ContainedIn:
            return r.containedIn;
        case PhysicalColumn::Class:
            return r.physicalClass;
        case PhysicalColumn::ParentRelPos:
            return r.parentRelPos;
        case PhysicalColumn::Name:
            return r.name;
        case PhysicalColumn::HardwareRev:
            return r.hardwareRev;
        case PhysicalColumn::FirmwareRev:
            return r.firmwareRev;
        case PhysicalColumn::SoftwareRev:
            return r.softwareRev;
        case PhysicalColumn::SerialNum:
            return r.serialNum;
        case PhysicalColumn::MfgName:
            return r.mfgName;
        case PhysicalColumn::ModelName:
            return r.modelName;
        case PhysicalColumn::Alias:
            return r.alias;
        case PhysicalColumn::AssetId:
            return r.assetId;
        case PhysicalColumn::IsFru:
            return r.isFru;
        case PhysicalColumn::MfgDate:
            return r.mfgDate;
        case PhysicalColumn::Uris:
            return r.uris;
    }
    return std::nullopt;
}

std::optional<Cell> sensorCell(const SensorRow& r, unsigned column) {
    switch (static_cast<SensorColumn>(column)) {
        case SensorColumn::Type:
            return r.type;
        case SensorColumn::Scale:
            return r.scale;
        case SensorColumn::Precision:
            return r.precision;
        case SensorColumn::Value:
            return r.value;
        case SensorColumn::OperStatus:
            return r.operStatus;
        case SensorColumn::UnitsDisplay:
            return r.unitsDisplay;
        case SensorColumn::ValueTimeStamp:
            return Ticks{r.valueTimeStamp};
        case SensorColumn::ValueUpdateRate:
            return Unsigned{r.valueUpdateRateMs};
    }
    return std::nullopt;
}

// Integers are widened to long and Ticks or Unsigned to u_long before being handed over; an OID is
// converted first and its length passed in bytes, not sub-identifiers.
void answer(netsnmp_variable_list* vb, const Cell& cell) {
    if (const auto* number = std::get_if<int32_t>(&cell)) {
        const long value = *number;
        snmp_set_var_typed_value(vb, ASN_INTEGER, &value, sizeof value);
    } else if (const auto* text = std::get_if<std::string>(&cell)) {
        snmp_set_var_typed_value(vb, ASN_OCTET_STR, text->data(), text->size());
    } else if (const auto* id = std::get_if<agentoids::Oid>(&cell)) {
        const auto oids = toNetSnmp(*id);
        snmp_set_var_typed_value(vb, ASN_OBJECT_ID, oids.data(), oids.size() * sizeof(oid));
    } else {
        // Only Ticks or Unsigned remain in this branch, so std::get cannot throw.
        const auto* ticks = std::get_if<Ticks>(&cell);
        const u_long value = ticks ? ticks->value : std::get<Unsigned>(cell).value;
        snmp_set_var_typed_value(vb, ticks ? ASN_TIMETICKS : ASN_UNSIGNED, &value, sizeof value);
    }
}

// The loop context carries the row's index.
netsnmp_variable_list* rowAt(void** loopContext, void** dataContext, netsnmp_variable_list* index,
                             const RowRange& range, long row) {
    // Returning nullptr ends the walk; with first 1 and last 5, nextRow's step to 6 stops it. The
    // row number itself is stored in both void* contexts, so nothing is allocated or needs
    // freeing.
    if (row < range.first || row > range.last) return nullptr;
    *loopContext = *dataContext = reinterpret_cast<void*>(row);
    snmp_set_var_typed_value(index, ASN_INTEGER, &row, sizeof row);
    return index;
}

netsnmp_variable_list* firstRow(void** loopContext, void** dataContext,
                                netsnmp_variable_list* index, netsnmp_iterator_info* info) {
    // myvoid was set by registerTable to this table's RowRange.
    const auto& range = *static_cast<RowRange*>(info->myvoid);
    return rowAt(loopContext, dataContext, index, range, range.first);
}

netsnmp_variable_list* nextRow(void** loopContext, void** dataContext, netsnmp_variable_list* index,
                               netsnmp_iterator_info* info) {
    const auto& range = *static_cast<RowRange*>(info->myvoid);
    // The loop context still holds the previous row's number, and the indexes have no gaps, so the
    // next row is simply that number plus one.
    return rowAt(loopContext, dataContext, index, range, reinterpret_cast<long>(*loopContext) + 1);
}

template <typename Row, typename CellOf>
void answerRows(netsnmp_agent_request_info* info, netsnmp_request_info* requests,
                const std::vector<Row>& rows, CellOf cellOf) {
    // Requests already marked processed are skipped. Each remaining one carries the row number the
    // iterator chose; it is looked up by linear search in rows built for this call, and a missing
    // row or missing table info answers noSuchInstance.
    for (auto* req = requests; req != nullptr; req = req->next) {
        if (req->processed) continue;
        const auto index = reinterpret_cast<long>(netsnmp_extract_iterator_context(req));
        const auto* table = netsnmp_extract_table_info(req);
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.index == index; });
        const auto cell =
            row != rows.end() && table != nullptr ? cellOf(*row, table->colnum) : std::nullopt;
        if (cell) {
            answer(req->requestvb, *cell);
        } else {
            netsnmp_set_request_error(info, req, SNMP_NOSUCHINSTANCE);
        }
    }
}

// my_reg_void is set by registration to the owning EntityMib, which must outlive the registration.
EntityMib& mibOf(const netsnmp_handler_registration* reg) {
    return *static_cast<EntityMib*>(reg->my_reg_void);
}

int handlePhysical(netsnmp_mib_handler*, netsnmp_handler_registration* reg,
                   netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    // Only GET is answered; other modes return no error and leave the varbinds untouched, and the
    // read-only registration keeps SETs out. physicalRows also records any change, so
    // entLastChangeTime is never older than the rows returned.
    if (info->mode == MODE_GET) answerRows(info, requests, mibOf(reg).physicalRows(), physicalCell);
    return SNMP_ERR_NOERROR;
}

int handleSensors(netsnmp_mib_handler*, netsnmp_handler_registration* reg,
                  netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    if (info->mode == MODE_GET) answerRows(info, requests, mibOf(reg).sensorRows(), sensorCell);
    return SNMP_ERR_NOERROR;
}

int handleLastChange(netsnmp_mib_handler*, netsnmp_handler_registration* reg,
                     netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    // Non-GET modes return straight away, as in the table handlers.
    if (info->mode != MODE_GET) return SNMP_ERR_NOERROR;
    // Computed once and given to every unprocessed request in the batch; lastChange refreshes
    // first.
    const Cell time = Ticks{mibOf(reg).lastChange()};
    for (auto* req = requests; req != nullptr; req = req->next) {
        if (!req->processed) answer(req->requestvb, time);
    }
    return SNMP_ERR_NOERROR;
}

// Registered read-only; the EntityMib pointer is stored so the handlers can find the model.
netsnmp_handler_registration* registration(const char* name, Netsnmp_Node_Handler* handler,
                                           const agentoids::Oid& oid, EntityMib* mib) {
    const auto oids = toNetSnmp(oid);
    auto* reg = netsnmp_create_handler_registration(name, handler, oids.data(), oids.size(),
                                                    HANDLER_CAN_RONLY);
    reg->my_reg_void = mib;
    return reg;
}

// Holds references, and registerTable keeps the address of rows in the iterator, so each RowRange
// must live as long as the registration; the namespace-scope ranges do.
struct TableShape {
    const char* name;
    Netsnmp_Node_Handler* handler;
    const agentoids::Oid& oid;
    RowRange& rows;
    unsigned minColumn;
    unsigned maxColumn;
};

void registerTable(const TableShape& shape, EntityMib* mib) {
    auto* table = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    // One INTEGER index, matching the value rowAt writes into the index varbind.
    netsnmp_table_helper_add_indexes(table, ASN_INTEGER, 0);
    table->min_column = shape.minColumn;
    table->max_column = shape.maxColumn;
    auto* iterator = SNMP_MALLOC_TYPEDEF(netsnmp_iterator_info);
    iterator->get_first_data_point = firstRow;
    iterator->get_next_data_point = nextRow;
    iterator->myvoid = &shape.rows;
    iterator->table_reginfo = table;
    auto* reg = registration(shape.name, shape.handler, shape.oid, mib);
    // A failed registration is only logged; construction goes on and the other objects are still
    // registered.
    if (netsnmp_register_table_iterator(reg, iterator) != MIB_REGISTERED_OK) {
        snmp_log(LOG_ERR, "main: %s not registered\n", shape.name);
    }
}

}  // namespace

// The reading clock is installed before anything is registered, and seenRevision_ starts at all
// ones, so this first refresh rebuilds the rows and dates entLastChangeTime at construction time.
EntityMib::EntityMib(SensorModel& model) : model_(model) {
    model_.setReadingClock(agentUptime);
    refresh();
    registerTable(
        {"entPhysicalTable", handlePhysical, agentoids::kEntPhysicalTable, physicalRange,
         static_cast<unsigned>(PhysicalColumn::Descr), static_cast<unsigned>(PhysicalColumn::Uris)},
        this);
    registerTable({"entPhySensorTable", handleSensors, agentoids::kEntPhySensorTable, sensorRange,
                   static_cast<unsigned>(SensorColumn::Type),
                   static_cast<unsigned>(SensorColumn::ValueUpdateRate)},
                  this);
    auto* reg =
        registration("entLastChangeTime", handleLastChange, agentoids::kEntLastChangeTime, this);
    if (netsnmp_register_scalar(reg) != MIB_REGISTERED_OK) {
        snmp_log(LOG_ERR, "main: entLastChangeTime not registered\n");
    }
}

void EntityMib::refresh() {
    // Skips rebuilding when the model's identity revision is unchanged; after a change, observe
    // still compares whole rows, so a new revision with equal rows leaves the change time alone.
    if (model_.identityRevision() == seenRevision_) return;
    seenRevision_ = model_.identityRevision();
    changes_.observe(entity::physicalRows(model_), agentUptime());
}

// Records the rows it returns, so a change the loop has not yet seen is dated now rather than left
// older than the answer.
std::vector<entity::PhysicalRow> EntityMib::physicalRows() {
    auto rows = entity::physicalRows(model_);
    changes_.observe(rows, agentUptime());
    return rows;
}

uint32_t EntityMib::lastChange() {
    // Refreshes first, so a change made since the last loop step is counted before the time is
    // read.
    refresh();
    return changes_.lastChange();
}

std::vector<entity::SensorRow> EntityMib::sensorRows() const {
    // Passes the current uptime so each row's status reflects how old the last reading is at
    // answer time.
    return entity::sensorRows(model_, agentUptime());
}
