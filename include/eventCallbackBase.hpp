#pragma once

#include <cstdint>

// Receiver of the input events of one key code.
class eventCallbackBase {
  public:
    explicit eventCallbackBase(uint16_t code) : code_(code) {}
    virtual ~eventCallbackBase() = default;
    // The event's value: 0 released, 1 pressed, 2 auto-repeat.
    virtual void onEvent(int value) = 0;
    uint16_t code() const { return code_; }

  private:
    const uint16_t code_;
};

namespace inputcodes {
inline constexpr uint16_t kResetButton = 0x105;  // BTN_5
inline constexpr uint16_t kPtt = 0x106;          // BTN_6
// Byte of the key-state bitmap that holds both codes (256 to 263).
inline constexpr uint8_t kKeyStateByte = 32;
}  // namespace inputcodes
