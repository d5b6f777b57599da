#pragma once

#include <cstdint>
#include <cstdlib>

// The input device's record as the 32-bit board's kernel writes it (struct input_event with
// 32-bit time fields: 16 bytes). The simulator and the tests write it instead of this machine's
// native record when the board's programs run under emulation here (RFPROBE_INPUT_32BIT set).
struct BoardInputEvent {
    uint32_t seconds;
    uint32_t microseconds;
    uint16_t type;
    uint16_t code;
    int32_t value;
};
static_assert(sizeof(BoardInputEvent) == 16, "the board's input_event is 16 bytes");

inline constexpr const char* kBoardInputEnv = "RFPROBE_INPUT_32BIT";
inline bool boardInputRecords() { return std::getenv(kBoardInputEnv) != nullptr; }
