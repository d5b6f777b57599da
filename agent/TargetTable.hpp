#pragma once

#include "SensorModel.hpp"

// Registers snmpTargetIpEntry: rows 1 to 5 show the manager addresses of `model`; a set of a row
// writes the new address list to the sensor.
void registerTargetTable(SensorModel& model);
