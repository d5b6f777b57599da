#pragma once

#include <Data_proxy.h>
#include <Manager_proxy.h>

#include <sdbus-c++/sdbus-c++.h>

// What a client of the sensor's bus service sees, for the bus tests.
namespace sensorclient {

inline constexpr const char* kData = com::talvik::m7120::Sensor::Data_proxy::INTERFACE_NAME;
inline constexpr const char* kManager = com::talvik::m7120::Sensor::Manager_proxy::INTERFACE_NAME;
// The DataAvailable record.
using Record =
    sdbus::Struct<uint8_t, double, double, double, double, bool, bool, bool, bool, bool, uint8_t>;

}  // namespace sensorclient
