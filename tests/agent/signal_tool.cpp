// signal-tool: a local user's view of the sensor's signals, for the tests of whom the agent hears.
//   signal-tool forge DESTINATION COUNT  prints "sent UNIQUE-NAME" once it sent DESTINATION, as
//   this user, what only the sensor
//       and the bus should send: a NameOwnerChanged naming this connection the sensor's owner, a
//       PropertiesChanged installing a read-write community and enabling sets and notifications,
//       COUNT DataAvailable records with every event bit and a LastThresholdMeasurement.
//   signal-tool listen  prints "ready UNIQUE-NAME", then "MEMBER SENDER" for every signal that
//       reaches it.
#include <sdbus-c++/sdbus-c++.h>

#include <cstdio>
#include <map>
#include <string>

#include "SensorBus.hpp"

namespace {

constexpr const char* kBus = "org.freedesktop.DBus";

void forge(sdbus::IConnection& connection, const std::string& destination, int count) {
    auto bus = sdbus::createObject(connection, "/org/freedesktop/DBus");
    auto owner = bus->createSignal(kBus, "NameOwnerChanged");
    owner << std::string(sensorbus::kServiceName) << std::string() << connection.getUniqueName();
    owner.setDestination(destination);
    owner.send();

    auto sensor = sdbus::createObject(connection, sensorbus::kObjectPath);
    auto changed = sensor->createSignal("org.freedesktop.DBus.Properties", "PropertiesChanged");
    const std::map<std::string, sdbus::Variant> properties{
        {"SNMPCommunityReadWrite", sdbus::Variant(std::string("forged-rw"))},
        {"SNMPSetsEnable", sdbus::Variant(uint8_t{1})},
        {"SNMPTrapsEnable", sdbus::Variant(uint8_t{1})},
        {"SensorName", sdbus::Variant(std::string("forged"))},
    };
    changed << std::string("com.talvik.m7120.Sensor.Manager") << properties
            << std::vector<std::string>{};
    changed.setDestination(destination);
    changed.send();

    const std::string data = "com.talvik.m7120.Sensor.Data";
    for (int i = 0; i < count; ++i) {
        auto record = sensor->createSignal(data, "DataAvailable");
        record << sdbus::Struct<uint8_t, double, double, double, double, bool, bool, bool, bool,
                                bool, uint8_t>{uint8_t{0}, 999.9, 0.1,  1.0,  25.0,         true,
                                               true,       true,  true, true, uint8_t{0x1F}};
        record.setDestination(destination);
        record.send();
    }
    auto held = sensor->createSignal(data, "LastThresholdMeasurement");
    held << sdbus::Struct<double, double, double, uint64_t>{999.9, 0.1, 1.0, uint64_t{7}};
    held.setDestination(destination);
    held.send();
}

void listen(sdbus::IConnection& connection) {
    auto slot = connection.addMatch("type='signal'", [](sdbus::Message& message) {
        std::printf("%s %s\n", message.getMemberName().c_str(), message.getSender().c_str());
        std::fflush(stdout);
    });
    std::printf("ready %s\n", connection.getUniqueName().c_str());
    std::fflush(stdout);
    connection.enterEventLoop();
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(mode == "forge" && argc == 4) && !(mode == "listen" && argc == 2)) {
        std::fprintf(stderr, "usage: signal-tool forge DESTINATION COUNT | listen\n");
        return 2;
    }
    try {
        auto connection = sdbus::createSystemBusConnection();
        if (mode == "listen") listen(*connection);
        forge(*connection, argv[2], std::stoi(argv[3]));
        std::printf("sent %s\n", connection->getUniqueName().c_str());
        return 0;
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "signal-tool: %s\n", e.getMessage().c_str());
        return 1;
    }
}
