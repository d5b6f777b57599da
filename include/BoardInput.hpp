#pragma once

#include <linux/input.h>
#include <unistd.h>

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

namespace boardinput {

template <typename Record>
bool writeKey(int fd, uint16_t code, int32_t value) {
    Record events[2]{};
    events[0].type = EV_KEY;
    events[0].code = code;
    events[0].value = value;
    events[1].type = EV_SYN;
    return ::write(fd, events, sizeof events) == static_cast<ssize_t>(sizeof events);
}

}  // namespace boardinput

// Writes one key event and its SYN to `fd` in the record layout of the program reading it.
inline bool writeKeyEvent(int fd, uint16_t code, int32_t value) {
    return boardInputRecords() ? boardinput::writeKey<BoardInputEvent>(fd, code, value)
                               : boardinput::writeKey<input_event>(fd, code, value);
}
