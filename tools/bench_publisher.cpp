// bench-publisher: the jitter floor of any publisher on this bus. A bare loop that, like the
// sensor's, pauses 100 ms and then emits DataAvailable (same signature), with no drift
// correction, for SECONDS; rfwatch --floor listens to it beside the sensor.
//   usage: bench-publisher SECONDS
// Prints its unique bus name on the first line. Needs DBUS_SYSTEM_BUS_ADDRESS.
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::stoi(argv[1]) : 10;
    using DataStruct = sdbus::Struct<uint8_t, double, double, double, double, bool, bool, bool,
                                     bool, bool, uint8_t>;
    constexpr const char* kInterface = "com.talvik.m7120.Sensor.Data";
    auto connection = sdbus::createSystemBusConnection();
    auto object = sdbus::createObject(*connection, "/bench/publisher");
    object->registerSignal("DataAvailable").onInterface(kInterface).withParameters<DataStruct>();
    object->finishRegistration();
    std::printf("%s\n", connection->getUniqueName().c_str());
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        object->emitSignal("DataAvailable")
            .onInterface(kInterface)
            .withArguments(DataStruct{0, 1, 1, 1, 1, false, false, false, false, false, 0});
    }
    return 0;
}
