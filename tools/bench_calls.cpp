// bench-calls: round trips of property Get and Set on the sensor against a bare call
// (org.freedesktop.DBus.Peer.Ping to the same service), over the same connection. A Set saves the
// settings file, so its floor is a bare call plus one crash-safe write (writeFileAtomically, as
// the sensor saves) of a file of the same size in the same directory.
//   usage: bench-calls ROUNDS SETTINGS_FILE
// Needs DBUS_SYSTEM_BUS_ADDRESS and rfprobed running. Prints medians in microseconds and ratios.
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "AtomicFile.hpp"
#include "SensorBus.hpp"

namespace {

double micros(const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double medianMicros(int rounds, const std::function<void()>& call) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        times.push_back(micros(call));
    }
    return median(times);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-calls ROUNDS SETTINGS_FILE\n");
        return 2;
    }
    const int rounds = std::stoi(argv[1]);
    const boost::filesystem::path settings(argv[2]);
    constexpr const char* kManager = "com.talvik.m7120.Sensor.Manager";
    auto connection = sdbus::createSystemBusConnection();
    auto sensor = sdbus::createProxy(*connection, sensorbus::kServiceName, sensorbus::kObjectPath);
    const auto ping = [&] { sensor->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer"); };
    const double bare = medianMicros(rounds, ping);
    const double get = medianMicros(
        rounds, [&] { sensor->getProperty("ForwardMax").onInterface(kManager).get<double>(); });
    double value = 100.0;
    const auto set = [&] {
        value = value == 100.0 ? 101.0 : 100.0;
        sensor->setProperty("ForwardMax").onInterface(kManager).toValue(value);
    };
    set();
    const std::string sameSize(boost::filesystem::file_size(settings), 'x');
    const auto twin = (settings.parent_path() / "bench-floor.json").string();
    // Alternated, so that both meet the same load on the disk.
    std::vector<double> sets, floors;
    for (int i = 0; i < rounds; ++i) {
        sets.push_back(micros(set));
        floors.push_back(micros([&] {
            ping();
            writeFileAtomically(twin, sameSize, 0600);
        }));
    }
    boost::filesystem::remove(twin);
    const double saved = median(floors), setMedian = median(sets);
    std::printf(
        "bare call %.0f us; Get %.0f us (ratio %.2f); Set %.0f us (ratio %.2f); bare call + "
        "crash-safe write of %zu bytes %.0f us; Set against it: ratio %.2f (target <= 1.2)\n",
        bare, get, get / bare, setMedian, setMedian / bare, sameSize.size(), saved,
        setMedian / saved);
    return 0;
}
