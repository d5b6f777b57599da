#pragma once

#include <cstdint>
#include <string>

// Raw counts of the three channels of the RF head's ADC.
class ADCInterface {
  public:
    virtual ~ADCInterface() = default;
    virtual int32_t readTemperature() = 0;
    virtual int32_t readForward() = 0;
    virtual int32_t readReflected() = 0;
};

// Reads one IIO sysfs file per request; no handle is kept, so every read is a fresh sample.
// Stateless after construction, so any thread may read at any time.
class ADCReader : public ADCInterface {
  public:
    ADCReader(std::string temperaturePath, std::string forwardPath, std::string reflectedPath);

    int32_t readTemperature() override;
    int32_t readForward() override;
    int32_t readReflected() override;

    // The first line of the file as a decimal count; 0 (and a log record) when unreadable.
    int32_t readADC(std::string path);

    // A channel file holds one short number; the first line must lie within this many bytes.
    static constexpr std::size_t kReadSize = 128;

  private:
    const std::string temperaturePath_;
    const std::string forwardPath_;
    const std::string reflectedPath_;
};
