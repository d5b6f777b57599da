// fake-systemd: plays the systemd manager on a private bus. Answers RestartUnit like systemd
// (with a job path) and appends "<unit> <mode>" to the record file for each call.
//   usage: fake-systemd RECORD_FILE
#include <sdbus-c++/sdbus-c++.h>

#include <fstream>
#include <iostream>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: fake-systemd RECORD_FILE\n";
        return 2;
    }
    const std::string record = argv[1];
    try {
        auto connection = sdbus::createSystemBusConnection("org.freedesktop.systemd1");
        auto object = sdbus::createObject(*connection, "/org/freedesktop/systemd1");
        unsigned job = 0;
        object->registerMethod("RestartUnit")
            .onInterface("org.freedesktop.systemd1.Manager")
            .withInputParamNames("name", "mode")
            .withOutputParamNames("job")
            .implementedAs([&](const std::string& unit, const std::string& mode) {
                std::ofstream(record, std::ios::app) << unit << " " << mode << std::endl;
                return sdbus::ObjectPath("/org/freedesktop/systemd1/job/" + std::to_string(++job));
            });
        object->finishRegistration();
        connection->enterEventLoop();
    } catch (const sdbus::Error& e) {
        std::cerr << "fake-systemd: " << e.getName() << ": " << e.getMessage() << "\n";
        return 1;
    }
}
