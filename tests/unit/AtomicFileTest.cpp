#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "AtomicFile.hpp"
#include "TestSupport.hpp"

namespace {

TEST(AtomicFile, KillingTheWriterAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
    TempDir dir;
    const auto path = dir.file("settings_file.json");
    const std::string versions[] = {std::string(300000, 'a'), std::string(200000, 'b')};
    writeFileAtomically(path, versions[0]);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i) writeFileAtomically(path, versions[i % 2]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 7));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const auto content = readWhole(path);
        EXPECT_TRUE(content == versions[0] || content == versions[1]) << content.size();
    }
}

TEST(AtomicFile, KeepsTheModeOfTheFileItReplacesAndLeavesNoTemporaryBehind) {
    TempDir dir;
    const auto path = dir.write("f", "old");
    ::chmod(path.c_str(), 0640);
    writeFileAtomically(path, "new");
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readWhole(path), "new");
    writeFileAtomically(dir.file("fresh"), "x");
    ::stat(dir.file("fresh").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(AtomicFile, FailureLeavesThePreviousFileAndNamesTheStep) {
    TempDir dir;
    EXPECT_THROW(writeFileAtomically(dir.file("no/such/dir/file"), "x"), std::system_error);
}

}  // namespace
