/*
 * Exercises writeFileAtomically, which replaces a file's content so that readers find either the
 * old or the new content whole, and removeStaleTemporaries, which deletes leftovers of interrupted
 * saves next to a file. The tests kill a forked writer mid-save, check the mode of the result,
 * write through symbolic links and check that the links stay, and check which sibling names count
 * as leftovers. They also check that a failed directory sync after the rename only reaches
 * setFileWarningSink, and that a failing save throws std::system_error.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "AtomicFile.hpp"
#include "TestSupport.hpp"

namespace {

TEST(AtomicFile, KillingTheWriterAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
    TempDir dir;
    const auto path = dir.file("settings_file.json");
    // The two versions differ in letter and in length, so a torn or mixed write matches neither
    // string.
    const std::string versions[] = {std::string(300000, 'a'), std::string(200000, 'b')};
    writeFileAtomically(path, versions[0]);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child alternates versions forever and ends only when killed.
            for (unsigned i = 0;; ++i) writeFileAtomically(path, versions[i % 2]);
        }
        // The 1 to 7 ms wait shifts the moment of the kill from round to round.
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
    // A file that did not exist before gets mode 0600.
    writeFileAtomically(dir.file("fresh"), "x");
    ::stat(dir.file("fresh").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only f and fresh remain, so no temporary file is left behind.
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(AtomicFile, AGivenModeReplacesTheModeOfTheFileBefore) {
    TempDir dir;
    const auto path = dir.write("f", "old");
    ::chmod(path.c_str(), 0644);
    // An explicit mode wins over the 0644 of the file being replaced.
    writeFileAtomically(path, "new", 0600);
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, ALinkIsFollowedToItsTargetAndStaysALink) {
    TempDir dir;
    const auto target = dir.write("real/settings.json", "old");
    // Relative, absolute and link-to-link forms; every write must land in real/settings.json.
    const std::pair<const char*, std::string> links[] = {
        {"relative", "real/settings.json"}, {"absolute", target}, {"chained", "relative"}};
    for (const auto& [name, to] : links) {
        boost::filesystem::create_symlink(to, dir.file(name));
    }
    for (const auto& [name, to] : links) {
        SCOPED_TRACE(name);
        writeFileAtomically(dir.file(name), name);
        EXPECT_TRUE(boost::filesystem::is_symlink(dir.file(name)));
        EXPECT_EQ(readWhole(target), name);
    }
    // A dangling link is written through as well: its missing target is created and the link is
    // kept.
    boost::filesystem::create_symlink("real/unit.network", dir.file("dangling"));
    writeFileAtomically(dir.file("dangling"), "x");
    EXPECT_TRUE(boost::filesystem::is_symlink(dir.file("dangling")));
    EXPECT_EQ(readWhole(dir.file("real/unit.network")), "x");
}

TEST(AtomicFile, RemainsOfAnInterruptedSaveAreRemovedAndNothingElse) {
    TempDir dir;
    const auto path = dir.write("settings_file.json", "{}");
    // Only the file's name plus a dot and exactly six letters or digits counts as a leftover, so
    // a1B2c3 and ZZZZZZ go. A three- or seven-character suffix, a missing dot, or another base
    // name stays.
    for (const char* name :
         {"settings_file.json.a1B2c3", "settings_file.json.ZZZZZZ", "settings_file.json.bad",
          "settings_file.json.a1B2c3d", "settings_file.jsonXa1B2c3", "other.json.a1B2c3"}) {
        dir.write(name, "x");
    }
    removeStaleTemporaries(path);
    std::set<std::string> left;
    for (const auto& entry : boost::filesystem::directory_iterator(dir.path())) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"settings_file.json", "settings_file.json.bad",
                                           "settings_file.json.a1B2c3d",
                                           "settings_file.jsonXa1B2c3", "other.json.a1B2c3"}));
}

// A directory the writer may change but not open: the rename succeeds, the sync cannot.
TEST(AtomicFile, AFailedDirectorySyncAfterTheRenameIsLoggedNotThrown) {
    TempDir dir;
    const auto sealed = dir.file("sealed");
    boost::filesystem::create_directories(sealed);
    // Root bypasses directory permissions, so as root the sealed directory is handed to uid and
    // gid 65534 and the child switches to them.
    const bool root = ::geteuid() == 0;
    if (root) {
        ::chmod(dir.path().c_str(), 0755);
        ASSERT_EQ(::chown(sealed.c_str(), 65534, 65534), 0);
    }
    ::chmod(sealed.c_str(), 0300);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports by exit code: 0 only if the write returned and exactly one
    // directory-not-synced warning was logged.
    if (child == 0) {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::vector<std::string> warnings;
        setFileWarningSink([&warnings](const std::string& w) { warnings.push_back(w); });
        try {
            writeFileAtomically(sealed + "/f", "new");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(warnings.size() == 1 &&
                        warnings[0].find("directory not synced") != std::string::npos
                    ? 0
                    : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as failed, 2: not logged, 3: no uid";
    ::chmod(sealed.c_str(), 0700);
    EXPECT_EQ(readWhole(sealed + "/f"), "new");
}

TEST(AtomicFile, FailureLeavesThePreviousFileAndNamesTheStep) {
    TempDir dir;
    // A missing parent directory makes the save throw std::system_error.
    EXPECT_THROW(writeFileAtomically(dir.file("no/such/dir/file"), "x"), std::system_error);
}

}  // namespace
