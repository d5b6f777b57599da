#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <string>

#include "Process.hpp"
#include "TestSupport.hpp"

// The device tree of one test under `dir`/root, laid out by the simulator, with a known
// calibration (serial "SN-77") and channel counts the test sets itself.
inline bool layOutDevice(const TempDir& dir, const std::string& bin) {
    Process setup({bin + "/rfsim", "--sysroot", dir.file("root"), "--setup-only"},
                  dir.file("rfsim.out"));
    if (setup.waitExit(std::chrono::seconds(10)) != 0) return false;
    dir.write("root/etc/talvik/CAL_DATA",
              R"({"Serial":"SN-77","ForwardGain":0.01,"ReflectedGain":0.001})");
    return true;
}

inline void setChannelCounts(const TempDir& dir, int temperature, int forward, int reflected) {
    const std::string iio = "root/sys/bus/iio/devices/iio:device0/";
    dir.replace(iio + "in_voltage1_raw", std::to_string(temperature) + "\n");
    dir.replace(iio + "in_voltage2_raw", std::to_string(forward) + "\n");
    dir.replace(iio + "in_voltage0_raw", std::to_string(reflected) + "\n");
}

inline bool nameHasOwner(sdbus::IConnection& connection, const std::string& name) {
    bool owned = false;
    auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(name)
        .storeResultsTo(owned);
    return owned;
}
