#pragma once

#include <cmath>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Logger.hpp"

// Base of every JSON-backed record (calibration, settings, accounts).
class IConfig {
  public:
    virtual ~IConfig() = default;
};

// Source of a record's JSON text.
class JsonFileInterface {
  public:
    virtual ~JsonFileInterface() = default;
    virtual std::string readFile() = 0;
};

// Returns the first line of a file: records are stored as one compact JSON line.
class JsonFileReader : public JsonFileInterface {
  public:
    explicit JsonFileReader(std::string path);
    std::string readFile() override;

  private:
    const std::string path_;
};

namespace json_field {

// Converts one JSON value to a record field. Integer fields of 32 bits also take booleans (0/1)
// and truncate floating-point values toward zero; a float that does not fit the field is refused
// rather than converted with undefined behaviour.
template <typename T>
T convert(const nlohmann::json& value) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (value.is_number_float()) {
            const double truncated = std::trunc(value.get<double>());
            if (!(truncated >= static_cast<double>(std::numeric_limits<T>::min()) &&
                  truncated <= static_cast<double>(std::numeric_limits<T>::max()))) {
                throw std::out_of_range("value " + value.dump() + " does not fit the field");
            }
            return static_cast<T>(truncated);
        }
    }
    return value.get<T>();
}

}  // namespace json_field

// Reads `key` of `json` into `field`. Returns 0 when converted, 1 when the key is missing (or
// `json` is not an object) and 2 when the value has the wrong type; both failures store `def`.
template <typename T>
int check_add_json(const nlohmann::json& json, T& field, const std::string& key, T def) {
    if (json.is_object() && json.contains(key)) {
        try {
            field = json_field::convert<T>(json.at(key));
            return 0;
        } catch (const std::exception& e) {
            std::cerr << e.what();
            field = std::move(def);
            LOG_AT(error) << key << ":" << e.what();
            return 2;
        }
    }
    field = std::move(def);
    LOG_AT(warning) << key << ":default_val";
    return 1;
}
