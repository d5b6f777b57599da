// bench-calls: round trips of property Get and Set on the sensor against a bare call
// (org.freedesktop.DBus.Peer.Ping to the same service), over the same connection.
//   usage: bench-calls [ROUNDS]
// Needs DBUS_SYSTEM_BUS_ADDRESS and rfprobed running. Prints medians in microseconds and ratios.
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "SensorBus.hpp"

namespace {

double medianMicros(int rounds, const std::function<void(int)>& call) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call(i);
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 500;
    constexpr const char* kManager = "com.talvik.m7120.Sensor.Manager";
    auto connection = sdbus::createSystemBusConnection();
    auto sensor = sdbus::createProxy(*connection, sensorbus::kServiceName, sensorbus::kObjectPath);
    const double ping = medianMicros(
        rounds, [&](int) { sensor->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer"); });
    const double get = medianMicros(rounds, [&](int) {
        sensor->getProperty("ForwardMax").onInterface(kManager).get<double>();
    });
    const double set = medianMicros(rounds, [&](int i) {
        sensor->setProperty("ForwardMax").onInterface(kManager).toValue(100.0 + (i % 2));
    });
    std::printf("bare call %.0f us; Get %.0f us (ratio %.2f); Set %.0f us (ratio %.2f)\n", ping,
                get, get / ping, set, set / ping);
    return 0;
}
