// The agent's system tests, isolated from every network but loopback where the runner may.
#include <gtest/gtest.h>

#include <cstdio>

#include "LoopbackOnly.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!loopbackonly::isolate()) {
        std::fprintf(stderr,
                     "agent_tests: no network namespace of its own (needs root); only the "
                     "fixture's check of manager addresses keeps datagrams on this machine\n");
    }
    return RUN_ALL_TESTS();
}
