#pragma once

#include <cstdint>

// The UDP port named by the agent's first argument: its leading decimal digits (what follows
// them is ignored, no digits give 0), reduced to 16 bits; 161 without an argument.
uint16_t parseListenPort(const char* argument);

inline constexpr uint16_t kDefaultSnmpPort = 161;
