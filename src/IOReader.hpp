#pragma once

#include <cstdint>
#include <string>

// Access to the levels of the sensor's digital inputs.
class IExpander {
  public:
    virtual ~IExpander() = default;
    virtual int getValue(uint8_t index) = 0;
    virtual void setValue(uint8_t index, int value) = 0;
    virtual void configure() = 0;
};

// Polls the key state of the input event device once, e.g. the PTT level at start-up.
class IOReader : public IExpander {
  public:
    static constexpr uint8_t kMaxIndex = 95;

    explicit IOReader(const std::string& devicePath);
    ~IOReader() override;
    IOReader(const IOReader&) = delete;
    IOReader& operator=(const IOReader&) = delete;

    // 1 when any key of byte `index` of the key bitmap (codes index*8 to index*8+7) is down.
    // Throws std::out_of_range for an index above 95; 0 when the device is not open.
    int getValue(uint8_t index) override;
    // The inputs are read-only; these exist for other expander kinds.
    void setValue(uint8_t, int) override {}
    void configure() override {}

  private:
    int fd_;
};
