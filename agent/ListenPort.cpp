/*
 * Reads the leading decimal digits of the agent's argument as its UDP port, with 161 when there is
 * no argument.
 */
#include "ListenPort.hpp"

#include <cctype>

uint16_t parseListenPort(const char* argument) {
    if (argument == nullptr) return kDefaultSnmpPort;
    uint16_t port = 0;
    for (const char* c = argument; std::isdigit(static_cast<unsigned char>(*c)); ++c) {
        port = static_cast<uint16_t>(port * 10 + (*c - '0'));  // wraps modulo 2^16
    }
    return port;
}
