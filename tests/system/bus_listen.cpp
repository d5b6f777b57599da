// bus-listen: prints the member name of every signal the sensor service sends that reaches this
// client, one per line; "ready" once subscribed. Lets a test see what a given uid may receive.
#include <sdbus-c++/sdbus-c++.h>

#include <cstdio>
#include <thread>

#include "SensorBus.hpp"

int main() {
    try {
        auto connection = sdbus::createSystemBusConnection();
        auto slot = connection->addMatch(
            std::string("type='signal',sender='") + sensorbus::kServiceName + "'",
            [](sdbus::Message& message) {
                std::printf("%s\n", message.getMemberName().c_str());
                std::fflush(stdout);
            });
        std::printf("ready\n");
        std::fflush(stdout);
        connection->enterEventLoop();
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "bus-listen: %s\n", e.getMessage().c_str());
        return 1;
    }
}
