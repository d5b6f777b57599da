#pragma once

#include <cstdint>
#include <string>

#include "IConfig.hpp"

class CalData : public IConfig {
  public:
    virtual void SetDefaults() = 0;
};

// The sensor head's calibration, read once at start-up from a one-line JSON object. Never fails:
// an unusable source gives the defaults, a bad key gives that key's default.
// Read-only after construction, so any thread may read it.
class CalDataSingleChannel : public CalData {
  public:
    explicit CalDataSingleChannel(JsonFileInterface& source);

    void SetDefaults() override;
    void ToLog() const;

    const std::string& model() const { return model_; }
    const std::string& serial() const { return serial_; }
    const std::string& calDate() const { return calDate_; }
    double forwardGain() const { return forwardGain_; }
    double reflectedGain() const { return reflectedGain_; }
    int32_t forwardWiper() const { return forwardWiper_; }
    int32_t reflectedWiper() const { return reflectedWiper_; }

  private:
    void load(const nlohmann::json& json);

    std::string model_;
    std::string serial_;
    std::string calDate_;
    double forwardGain_ = 0.0;
    double reflectedGain_ = 0.0;
    int32_t forwardWiper_ = 0;
    int32_t reflectedWiper_ = 0;
};
