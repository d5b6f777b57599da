/*
 * Returns only the first line of the file at path_, or an empty string when the file cannot be
 * opened.
 */
#include <fstream>

#include "IConfig.hpp"

JsonFileReader::JsonFileReader(std::string path) : path_(std::move(path)) {}

std::string JsonFileReader::readFile() {
    std::ifstream file(path_);
    if (!file.is_open()) {
        std::cout << "File not open" << std::endl;
        return {};
    }
    std::string line;
    std::getline(file, line);
    return line;
}
