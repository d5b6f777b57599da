#pragma once

#include <cstdint>
#include <vector>

#include "EntityRows.hpp"
#include "SensorModel.hpp"

// ENTITY-MIB's entPhysicalTable and entLastChangeTime and ENTITY-SENSOR-MIB's entPhySensorTable,
// read-only, answered from the model, so a manager without the private MIB module finds the
// readings. Belongs to the SNMP thread like the model; it must outlive the agent's registrations.
class EntityMib {
  public:
    // Registers the three objects and stamps the model's readings with the agent's uptime.
    explicit EntityMib(SensorModel& model);
    EntityMib(const EntityMib&) = delete;
    EntityMib& operator=(const EntityMib&) = delete;

    // Takes a change of the physical rows made since the last look as made now. The loop calls
    // it once per step, so a change is dated when it happened rather than when it is read; the
    // rows are rebuilt only when the model says its identity texts may have changed.
    void refresh();

    // Each answer first looks for a change, so it never shows rows newer than its change time.
    std::vector<entity::PhysicalRow> physicalRows();
    uint32_t lastChange();
    std::vector<entity::SensorRow> sensorRows() const;

  private:
    SensorModel& model_;
    entity::ChangeTracker changes_;
    uint64_t seenRevision_ = ~uint64_t{0};
};
