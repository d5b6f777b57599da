/*
 * Loads the sensor head's calibration from a JSON text source. The constructor reads the text once
 * and falls back to every default when it is not valid JSON. Otherwise it takes each key through
 * check_add_json with that key's own default and logs the values it ends up with.
 */
#include "CalDataSingleChannel.hpp"

#include "Defaults.hpp"
#include "Logger.hpp"

CalDataSingleChannel::CalDataSingleChannel(JsonFileInterface& source) {
    const std::string text = source.readFile();
    // accept validates without throwing, so parse below is only reached for text known to parse;
    // invalid text leaves the defaults and logs no calibration values.
    if (!nlohmann::json::accept(text)) {
        LOG_AT(error) << "CalDataSingleChannel:Invalid_Json_Source";
        SetDefaults();
        return;
    }
    load(nlohmann::json::parse(text));
    ToLog();
}

void CalDataSingleChannel::load(const nlohmann::json& json) {
    check_add_json<std::string>(json, model_, "Model", defaults::kModel);
    check_add_json<std::string>(json, serial_, "Serial", defaults::kSerial);
    check_add_json<std::string>(json, calDate_, "Cal_Date", defaults::kCalDate);
    check_add_json(json, forwardGain_, "ForwardGain", defaults::kGain);
    check_add_json(json, reflectedGain_, "ReflectedGain", defaults::kGain);
    check_add_json(json, forwardWiper_, "ForwardWiperPosition", defaults::kWiperPosition);
    // The reflected wiper is read from the key ReverseWiperPosition, unlike the other reflected
    // values.
    check_add_json(json, reflectedWiper_, "ReverseWiperPosition", defaults::kWiperPosition);
}

void CalDataSingleChannel::SetDefaults() {
    model_ = defaults::kModel;
    serial_ = defaults::kSerial;
    calDate_ = defaults::kCalDate;
    forwardGain_ = defaults::kGain;
    reflectedGain_ = defaults::kGain;
    forwardWiper_ = defaults::kWiperPosition;
    reflectedWiper_ = defaults::kWiperPosition;
}

void CalDataSingleChannel::ToLog() const {
    LOG_AT(info) << "CalDataSingleChannel:Model:" << model_;
    LOG_AT(info) << "CalDataSingleChannel:Serial:" << serial_;
    LOG_AT(info) << "CalDataSingleChannel:calDate:" << calDate_;
    LOG_AT(info) << "CalDataSingleChannel:forwardGain:" << forwardGain_;
    LOG_AT(info) << "CalDataSingleChannel:reflectedGain:" << reflectedGain_;
    LOG_AT(info) << "CalDataSingleChannel:forwardWiper:" << forwardWiper_;
    LOG_AT(info) << "CalDataSingleChannel:reflectedWiper:" << reflectedWiper_;
}
