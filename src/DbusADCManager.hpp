#pragma once

#include <Data_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

#include <string>

namespace DBusServer {

// The Data interface object; the engine implements its methods and decides when to emit.
class DbusADCManager : public sdbus::AdaptorInterfaces<com::talvik::m7120::Sensor::Data_adaptor> {
  public:
    DbusADCManager(sdbus::IConnection& connection, std::string objectPath)
        : AdaptorInterfaces(connection, std::move(objectPath)) {
        registerAdaptor();
    }
    virtual ~DbusADCManager() { unregisterAdaptor(); }
};

}  // namespace DBusServer
