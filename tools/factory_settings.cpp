// Writes the factory settings file a device starts from: the program's default record, in the
// settings file's own format. The packages install its output as the factory copy beside the
// settings file, so a long press of the reset button restores these values.
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Settings.hpp"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: factory-settings FILE\n";
        return 2;
    }
    try {
        const nlohmann::json json = pwrline::Settings{};
        pwrline::SettingsFile(argv[1]).write(json);
    } catch (const std::exception& e) {
        std::cerr << "factory-settings: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
