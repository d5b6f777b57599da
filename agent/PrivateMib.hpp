#pragma once

#include "SensorModel.hpp"

// Registers the private scalars with the agent; every request is answered from `model`.
void registerPrivateMib(SensorModel& model);
