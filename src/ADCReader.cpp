#include "ADCReader.hpp"

#include <fstream>
#include <stdexcept>

#include "Logger.hpp"

ADCReader::ADCReader(std::string temperaturePath, std::string forwardPath,
                     std::string reflectedPath)
    : temperaturePath_(std::move(temperaturePath)),
      forwardPath_(std::move(forwardPath)),
      reflectedPath_(std::move(reflectedPath)) {}

int32_t ADCReader::readTemperature() { return readADC(temperaturePath_); }

int32_t ADCReader::readForward() { return readADC(forwardPath_); }

int32_t ADCReader::readReflected() { return readADC(reflectedPath_); }

int32_t ADCReader::readADC(std::string path) {
    std::ifstream file(path);
    if (!file.is_open()) {
        LOG_AT(warning) << "Failed to open file";
        return 0;
    }
    std::string line;
    std::getline(file, line);
    try {
        // std::stoi range-checks against int, which is 32 bits on every target we build for.
        return static_cast<int32_t>(std::stoi(line, nullptr, 10));
    } catch (const std::invalid_argument&) {
        LOG_AT(error) << "Bad input: std::invalid_argument thrown";
    } catch (const std::out_of_range&) {
        LOG_AT(error) << "Integer overflow: std::out_of_range thrown";
    }
    return 0;
}
