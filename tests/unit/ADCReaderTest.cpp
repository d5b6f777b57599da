/*
 * Checks that ADCReader turns a channel file into a signed count taken from its first line. It
 * answers 0 and logs one record when that line holds no number or one outside int32, and answers 0
 * with a warning when the file can't be opened. A parameterised suite covers the file contents.
 * Two plain tests cover the missing file and the three channel readers, each of which opens its
 * file again on every call.
 */
#include <gtest/gtest.h>

#include "ADCReader.hpp"
#include "TestSupport.hpp"

namespace {

struct ChannelCase {
    const char* name;
    const char* content;
    int32_t count;
    const char* record;  // empty when the read must not log
};

// Lets gtest print a failing case by its name.
std::ostream& operator<<(std::ostream& os, const ChannelCase& c) { return os << c.name; }

class ChannelFileParsing : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelFileParsing, YieldsTheCountOfTheFirstLineOrZeroWithARecord) {
    const auto& c = GetParam();
    TempDir dir;
    // Paths are left empty because only readADC with an explicit path is exercised here.
    ADCReader reader("", "", "");
    LogCapture log;
    EXPECT_EQ(reader.readADC(dir.write("raw", c.content)), c.count);
    const auto lines = log.lines();
    if (*c.record == '\0') {
        EXPECT_TRUE(lines.empty());
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.record);
    }
}

// The values show that parsing stops at the first non-digit and that 5000 passes through
// unclamped. Each instantiation is named after its case.
INSTANTIATE_TEST_SUITE_P(
    OddFiles, ChannelFileParsing,
    ::testing::Values(
        ChannelCase{"Plain", "1234\n", 1234, ""},
        ChannelCase{"SpacesSignTrailingText", "  -12abc\n", -12, ""},
        ChannelCase{"NoNewline", "77", 77, ""},
        ChannelCase{"OverRangePassesThrough", "5000\n", 5000, ""},
        ChannelCase{"OnlyFirstLine", "17\n99\n", 17, ""},
        ChannelCase{"Int32Max", "2147483647\n", 2147483647, ""},
        ChannelCase{"Empty", "", 0, "error|readADC|Bad input: std::invalid_argument thrown"},
        ChannelCase{"EmptyFirstLine", "\n42\n", 0,
                    "error|readADC|Bad input: std::invalid_argument thrown"},
        ChannelCase{"Letters", "abc\n", 0, "error|readADC|Bad input: std::invalid_argument thrown"},
        ChannelCase{"ElevenDigits", "12345678901\n", 0,
                    "error|readADC|Integer overflow: std::out_of_range thrown"},
        ChannelCase{"JustAboveInt32", "2147483648\n", 0,
                    "error|readADC|Integer overflow: std::out_of_range thrown"}),
    [](const auto& info) { return info.param.name; });

TEST(ADCReader, MissingFileReadsZeroWithAWarningOnEveryCall) {
    TempDir dir;
    ADCReader reader("", "", "");
    LogCapture log;
    EXPECT_EQ(reader.readADC(dir.file("absent")), 0);
    EXPECT_EQ(reader.readADC(dir.file("absent")), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>(2, "warning|readADC|Failed to open file"));
}

// Rewriting f between calls shows that no count is cached.
TEST(ADCReader, EachOperationReadsItsOwnChannelAfreshOnEveryCall) {
    TempDir dir;
    ADCReader reader(dir.write("t", "1\n"), dir.write("f", "2\n"), dir.write("r", "3\n"));
    EXPECT_EQ(reader.readTemperature(), 1);
    EXPECT_EQ(reader.readForward(), 2);
    EXPECT_EQ(reader.readReflected(), 3);
    dir.write("f", "20\n");
    EXPECT_EQ(reader.readForward(), 20);
}

}  // namespace
