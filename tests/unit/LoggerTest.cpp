/*
 * Tests Logger, which sets up the program's logging: a file sink whose lines carry a record id, a
 * timestamp, the severity and the message, an optional console sink, a severity filter and
 * size-based rotation. It also tests logtext::escape and LogLevelOption. Each test builds its
 * Logger in an inner scope, so the file is read only after that Logger is destroyed. The fixture
 * resets the process-wide Boost.Log core filter, so a setLevel in one test cannot hide records in
 * the next.
 */
#include <gtest/gtest.h>

#include <boost/log/core.hpp>
#include <regex>

#include "AtomicFile.hpp"
#include "LogText.hpp"
#include "Logger.hpp"
#include "TestSupport.hpp"

namespace {

// Each test builds its own Logger; the core is process-wide, so the filter is reset afterwards.
class LoggerTest : public ::testing::Test {
  protected:
    void TearDown() override { boost::log::core::get()->reset_filter(); }
    TempDir dir;
};

// Matches the file sink's stamp: a numeric date, then the time with six fractional digits.
const std::string kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6})";

TEST_F(LoggerTest, FileLinesCarryIdStampSeverityAndMessageAndIdsCountFromZero) {
    const auto file = dir.file("log/app.log");
    {
        Logger logger;
        logger.initFileSink(file);
        LOG_AT(info) << "Begin";
        // The two insertions form one message, and the expected line shows them joined with no
        // separator.
        LOG_AT(error) << "Log_Level:"
                      << "warning";
    }
    const auto text = readWhole(file);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[0\] \[)" + kStamp + R"(\] \[info\] Begin\n)" + R"(\[1\] \[)" +
                         kStamp + R"(\] \[error\] Log_Level:warning\n)")))
        << text;
}

// The file code is shared with a program without this log; a Logger takes its warnings in.
TEST_F(LoggerTest, SharedFileCodeWarnsIntoTheLog) {
    Logger logger;
    LogCapture log;
    const auto path = dir.write("settings_file.json", "{}");
    // A sibling named after the settings file with an added suffix plays a leftover temporary.
    // With a Logger alive, the warning that removeStaleTemporaries gives for it reaches the
    // capture as exactly one record.
    dir.write("settings_file.json.a1B2c3", "x");
    removeStaleTemporaries(path);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("warning|"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("removed the remains of an interrupted save"), std::string::npos);
}

TEST_F(LoggerTest, FilterDropsRecordsBelowTheLevelWithoutEvaluatingThem) {
    const auto file = dir.file("app.log");
    int evaluated = 0;
    {
        Logger logger;
        logger.initFileSink(file);
        logger.setLevel(3);
        // ++evaluated sits inside the dropped record's stream. evaluated staying 0 shows that the
        // level is checked before the stream expression runs.
        LOG_AT(info) << "dropped" << ++evaluated;
        LOG_AT(warning) << "kept";
        LOG_AT(fatal) << "kept too";
    }
    EXPECT_EQ(evaluated, 0);
    const auto text = readWhole(file);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    // A dropped record uses no id, so the two kept records are numbered 0 and 1.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[0\] .*kept\n\[1\] .*kept too\n)"))) << text;
}

TEST_F(LoggerTest, ConsoleShowsTheSameRecordIdAsTheFile) {
    const auto file = dir.file("app.log");
    std::string console;
    {
        Logger logger;
        logger.initFileSink(file);
        ::testing::internal::CaptureStderr();
        logger.initConsoleSink(false);
        LOG_AT(warning) << "hello";
        boost::log::core::get()->flush();
        console = ::testing::internal::GetCapturedStderr();
    }
    // The plain console form has no brackets or spaces: id 0, the stamp, the severity and the
    // message run together.
    EXPECT_TRUE(std::regex_match(console, std::regex("0" + kStamp + "warninghello\n"))) << console;
    EXPECT_TRUE(std::regex_match(readWhole(file), std::regex(R"(\[0\] .*hello\n)")));
}

TEST_F(LoggerTest, VerboseConsoleNamesTheCallSite) {
    std::string console;
    {
        Logger logger;
        ::testing::internal::CaptureStderr();
        logger.initConsoleSink(true);
        LOG_AT(error) << "where";
        console = ::testing::internal::GetCapturedStderr();
    }
    // The verbose form first prints a line holding @, the file, (line) and the function, then a
    // bracketed record whose date spells the month with three letters.
    EXPECT_TRUE(std::regex_match(
        console,
        std::regex(R"(@.*LoggerTest\.cpp\(\d+\) TestBody\n\[0\] \[\d{4}-[A-Z][a-z]{2}-\d{2} )"
                   R"(\d{2}:\d{2}:\d{2}\.\d{6}\] \[error\] where\n)")))
        << console;
}

// A client-sent name holding a newline and a made-up record must not become a record of its own.
TEST_F(LoggerTest, ClientTextStaysWithinItsRecordInFileAndConsole) {
    const auto file = dir.file("app.log");
    const std::string forged = "[1] [2024-01-01 00:00:00.000000] [fatal] forged";
    std::string console;
    {
        Logger logger;
        logger.initFileSink(file);
        ::testing::internal::CaptureStderr();
        logger.initConsoleSink(false);
        LOG_AT(warning) << "Settings:SensorName: set x\n" << forged;
        console = ::testing::internal::GetCapturedStderr();
    }
    // The newline becomes the text \x0a (the backslash is doubled for the regex), so both sinks
    // write a single line and the forged text stays inside record 0.
    const std::string escaped = R"(Settings:SensorName: set x\\x0a\[1\] \[2024-01-01 )"
                                R"(00:00:00\.000000\] \[fatal\] forged\n)";
    EXPECT_TRUE(std::regex_match(
        readWhole(file), std::regex(R"(\[0\] \[)" + kStamp + R"(\] \[warning\] )" + escaped)))
        << readWhole(file);
    EXPECT_TRUE(std::regex_match(console, std::regex("0" + kStamp + "warning" + escaped)))
        << console;
}

TEST_F(LoggerTest, RestartKeepsThePreviousRunAsTheOlderFile) {
    const auto file = dir.file("app.log");
    for (const char* run : {"first run", "second run"}) {
        Logger logger;
        logger.initFileSink(file);
        LOG_AT(error) << run;
    }
    EXPECT_NE(readWhole(file).find("second run"), std::string::npos);
    EXPECT_EQ(readWhole(file).find("first run"), std::string::npos);
    // A second initFileSink on the same path moves the previous run's file to path + ".1" and
    // starts an empty file.
    EXPECT_NE(readWhole(file + ".1").find("first run"), std::string::npos);
}

TEST_F(LoggerTest, RotationAtTheSizeBoundKeepsOneOlderFile) {
    const auto file = dir.file("app.log");
    const std::string filler(1000, 'x');
    {
        Logger logger;
        logger.initFileSink(file);
        for (int i = 0; i < 2200; ++i) {
            LOG_AT(error) << i << filler;
        }
    }
    const auto older = boost::filesystem::file_size(file + ".1");
    EXPECT_LE(older, Logger::kRotationSize);
    // The older file ends less than two records' filler below the bound and never exceeds it, so
    // rotation happens before a record would cross Logger::kRotationSize.
    EXPECT_GT(older, Logger::kRotationSize - 2 * filler.size());
    EXPECT_LT(boost::filesystem::file_size(file), Logger::kRotationSize);
    // Each message is its index followed directly by the filler, so "] 1999x" places record 1999
    // at the end side of the older file.
    EXPECT_NE(readWhole(file + ".1").find("] 1999x"), std::string::npos)
        << "the older file is the one rotated last";
    EXPECT_NE(readWhole(file).find("] 2199x"), std::string::npos);
}

TEST(LogText, EscapesControlBytesAndTheBackslashAndKeepsEverythingElse) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text: nms@127.0.0.1 ~!", "plain text: nms@127.0.0.1 ~!"},
        {"a\nb", "a\\x0ab"},
        {"a\r\n", "a\\x0d\\x0a"},
        {"\x1b[2Jx", "\\x1b[2Jx"},
        {"\x1f\x7f\t", "\\x1f\\x7f\\x09"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"C:\\x0a", "C:\\\\x0a"},
        {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
    };
    // Bytes below 0x20, 0x7f and a NUL inside the string become \x plus two lowercase hex digits.
    // A backslash is doubled, so escaped output cannot be mistaken for escaped input. Bytes from
    // 0x80 upward pass through unchanged.
    for (const auto& c : cases) EXPECT_EQ(logtext::escape(c.in), c.out) << c.in;
}

struct LevelCase {
    std::vector<const char*> args;
    int level;
    const char* name;
};

std::ostream& operator<<(std::ostream& os, const LevelCase& c) {
    for (const char* a : c.args) os << a << ' ';
    return os;
}

class LogLevelParsing : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevelParsing, FindsTheLevelWithinTheExaminedArguments) {
    auto args = GetParam().args;
    // The program name goes first as argv[0], so each case lists only the arguments after it.
    args.insert(args.begin(), "rfprobed");
    const LogLevelOption option(static_cast<int>(args.size()), args.data());
    EXPECT_EQ(option.level, GetParam().level);
    EXPECT_EQ(option.levelName, GetParam().name);
}

// No option, an unknown name or a missing name gives warning (3). The levels read trace 0, debug
// 1, info 2, warning 3 and fatal 5. A --log_level placed after other arguments is not examined,
// and when there are two, the first one wins.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LogLevelParsing,
    ::testing::Values(LevelCase{{}, 3, "warning"}, LevelCase{{"--log_level", "debug"}, 1, "debug"},
                      LevelCase{{"--log_level", "trace"}, 0, "trace"},
                      LevelCase{{"--log_level", "fatal"}, 5, "fatal"},
                      LevelCase{{"--log_level", "loud"}, 3, "warning"},
                      LevelCase{{"--log_level"}, 3, "warning"},
                      LevelCase{{"--x", "y", "--log_level", "info"}, 3, "warning"},
                      LevelCase{{"--log_level", "info", "--log_level", "error"}, 2, "info"}));

}  // namespace
