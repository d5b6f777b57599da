// The agent's log: a message that carries client text stays one record on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "AgentLog.hpp"
#include "NetSnmp.hpp"
#include "TestSupport.hpp"

namespace {

// What `log` writes to standard error.
template <typename F>
std::string stderrOf(const TempDir& dir, F&& log) {
    const auto path = dir.file("stderr");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    log();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(fd);
    ::close(saved);
    return readWhole(path);
}

TEST(AgentLog, ClientTextInAMessageCannotStartAnotherRecord) {
    TempDir dir;
    enableEscapedStderrLog();
    const auto out = stderrOf(dir, [] {
        snmp_log(LOG_ERR, "usm: user %s not installed\n", "nms\nmain: forged record");
        // Net-SNMP writes some lines in parts.
        snmp_log(LOG_INFO, "first part, ");
        snmp_log(LOG_INFO, "second part\n");
    });
    EXPECT_EQ(out,
              "usm: user nms\\x0amain: forged record not installed\n"
              "first part, second part\n");
}

}  // namespace
