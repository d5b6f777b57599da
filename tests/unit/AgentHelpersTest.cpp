// The agent's conversions, its port argument, its firmware version file and its manager list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>

#include "ListenPort.hpp"
#include "ManagerAddressList.hpp"
#include "Scaling.hpp"
#include "SensorModel.hpp"

namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// One input with the expected results of both conversions for it.
struct ScalingCase {
    double value;
    double factor;
    int32_t truncated;
    int32_t rounded;
};

// As the cases show, truncated drops the fraction and sends negatives and NaN to 0, while rounded
// rounds halves away from zero (12.25 gives 123, -12.25 gives -123). Both saturate at the int32
// limits, so 1e10 and infinity give kInt32Max and -1e10 rounds to kInt32Min.
TEST(AgentScaling, TruncatesAtStartAndRoundsOnChange) {
    const ScalingCase cases[] = {
        {12.25, scaling::kPower, 122, 123},
        {-12.25, scaling::kPower, 0, -123},
        {-0.04, scaling::kPower, 0, 0},
        {2.125, scaling::kRatio, 212, 213},
        {1.1, scaling::kRatio, 110, 110},
        {0.0, scaling::kRatio, 0, 0},
        {1e10, scaling::kPower, kInt32Max, kInt32Max},
        {-1e10, scaling::kPower, 0, kInt32Min},
        {kInf, scaling::kPower, kInt32Max, kInt32Max},
        {kNaN, scaling::kPower, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " x " << c.factor);
        EXPECT_EQ(scaling::truncated(c.value, c.factor), c.truncated);
        EXPECT_EQ(scaling::rounded(c.value, c.factor), c.rounded);
    }
}

// Control bytes, DEL and any byte above 0x7F (both bytes of the accented letter) are dropped
// without leaving a gap. Blanks at the ends are then trimmed, so a string of only such bytes
// becomes empty.
TEST(AgentScaling, CleanTextKeepsPrintableAsciiAndTrimsBlanks) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Tx 1 ", "Tx 1"},
        {"\tA\x7F b\r\n", "A b"},
        {"Tx\x01\x02 2", "Tx 2"},
        {"caf\xC3\xA9", "caf"},
        {"   ", ""},
        {"\x01\x1F", ""},
        {"", ""},
    };
    for (const auto& [text, cleaned] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(scaling::cleanText(text), cleaned);
    }
}

TEST(AgentScaling, MaxHoldTimeUsesLow32BitsAsSignedSeconds) {
    // UTC pins the formatted time so the expected strings hold on any host.
    setenv("TZ", "UTC", 1);
    tzset();
    // Only the low 32 bits count, so 2^32 + 1700000000 prints like 1700000000. Read as signed, 0,
    // 0xFFFFFFFF (-1) and 0x80000000 (the int32 minimum) are not positive and give empty text.
    const std::pair<uint64_t, std::string> cases[] = {
        {1700000000, "2023-11-14 22:13:20"},
        {(uint64_t{1} << 32) + 1700000000, "2023-11-14 22:13:20"},
        {0x7FFFFFFF, "2038-01-19 03:14:07"},
        {0, ""},
        {uint64_t{1} << 32, ""},
        {0xFFFFFFFF, ""},
        {0x80000000, ""},
    };
    for (const auto& [time, text] : cases) {
        SCOPED_TRACE(time);
        EXPECT_EQ(scaling::maxHoldTime(time), text);
    }
}

TEST(AgentListenPort, TakesLeadingDigitsModulo16Bits) {
    // Without an argument the port is 161.
    EXPECT_EQ(parseListenPort(nullptr), 161);
    // Leading digits are kept up to the first other character and reduced modulo 65536, so 70000
    // becomes 4464. No leading digit, including a leading minus sign, gives 0.
    const std::pair<const char*, uint16_t> cases[] = {
        {"1161", 1161}, {"70000", 4464}, {"abc", 0}, {"1161xyz", 1161}, {"", 0}, {"-5", 0},
    };
    for (const auto& [argument, port] : cases) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(parseListenPort(argument), port);
    }
}

class AgentFirmwareVersion : public testing::Test {
  protected:
    // Each test gets its own directory from mkdtemp, which fills in the XXXXXX of the pattern in
    // place; the destructor removes the directory with its contents.
    AgentFirmwareVersion() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "agent-unit-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
        dir_ = pattern;
    }
    ~AgentFirmwareVersion() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& content) const {
        const auto path = (dir_ / "artifact_info").string();
        // Truncating lets every case reuse the one file.
        std::ofstream(path, std::ios::trunc) << content;
        return path;
    }
    std::string missing() const { return (dir_ / "absent").string(); }
    // A directory path, which the test expects to give the template just like a missing file.
    std::string directory() const { return dir_.string(); }

  private:
    std::filesystem::path dir_;
};

// Only the first line counts: the text after its first '=' when it has one, the whole line
// otherwise. A blank first line therefore gives empty text even when a later line holds the name.
TEST_F(AgentFirmwareVersion, TakesTextAfterFirstEqualsOfFirstLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"artifact_name=talvik-7120e-abc-1.2.20260101.1\nother=x\n",
         "talvik-7120e-abc-1.2.20260101.1"},
        {"name=a=b\n", "a=b"},
        {"talvik-7120e-plain\n", "talvik-7120e-plain"},
        {"\nartifact_name=late\n", ""},
        {"", ""},
    };
    for (const auto& [content, version] : cases) {
        SCOPED_TRACE(content);
        EXPECT_EQ(readFirmwareVersion(write(content)), version);
    }
}

TEST_F(AgentFirmwareVersion, UnreadableFileGivesTemplate) {
    EXPECT_EQ(readFirmwareVersion(missing()), "talvik-7120e-xxxxxxx-0.0.yyyymmdd.n");
    EXPECT_EQ(readFirmwareVersion(directory()), "talvik-7120e-xxxxxxx-0.0.yyyymmdd.n");
}

TEST(AgentManagerAddressList, KeepsFiveEntriesAndSendsToNonEmptyOnes) {
    ManagerAddressList list;
    // Before any assign, no index is valid.
    EXPECT_FALSE(list.validIndex(1));

    // Fewer than five entries are padded with empty ones. get is 1-based, and 0 or 6 give null,
    // while destinations skip the empty slots.
    list.assign({"127.0.0.1", "", "127.0.0.3"});
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"127.0.0.1", "", "127.0.0.3", "", ""}));
    EXPECT_EQ(list.destinations(), (std::vector<std::string>{"127.0.0.1", "127.0.0.3"}));
    EXPECT_EQ(*list.get(3), "127.0.0.3");
    EXPECT_EQ(list.get(0), nullptr);
    EXPECT_EQ(list.get(6), nullptr);

    // The sixth entry is dropped.
    list.assign({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"});
    EXPECT_EQ(list.destinations(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3",
                                                             "127.0.0.4", "127.0.0.5"}));
}

// Only numeric IPv4 addresses, with an optional port, become destinations: a name would be
// looked up on the agent's one thread, holding it for the resolver's timeouts.
TEST(AgentManagerAddressList, OnlyNumericAddressesBecomeDestinationsAndOthersAreNamedByPosition) {
    // numericPeer accepts only a dotted quad of decimal octets up to 255, with an optional port of
    // 1 to 65535 in plain digits. It returns the result as udp:address:port, with the given 162
    // filling in a missing port. Shortened, hex, padded, bracketed or prefixed forms give nullopt.
    const std::pair<std::string, std::optional<std::string>> peers[] = {
        {"127.0.0.1", "udp:127.0.0.1:162"},
        {"127.0.0.1:1162", "udp:127.0.0.1:1162"},
        {"127.0.0.1:65535", "udp:127.0.0.1:65535"},
        {"localhost", std::nullopt},
        {"manager.example", std::nullopt},
        {"manager.example:162", std::nullopt},
        {"127.1", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"127.0.0.256", std::nullopt},
        {" 127.0.0.1", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:16x", std::nullopt},
        {"127.0.0.1:+16", std::nullopt},
        {"[::1]:162", std::nullopt},
        {"udp:127.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [entry, peer] : peers) {
        EXPECT_EQ(numericPeer(entry, 162), peer) << entry;
    }
    ManagerAddressList list;
    // Destinations keep the entries as written. unusable gives the 1-based positions of non-empty
    // entries that fail the check, here 1 and 4, while the empty third slot appears in neither.
    list.assign({"manager.example", "127.0.0.2", "", "localhost:162", "127.0.0.5:1162"});
    EXPECT_EQ(list.destinations(), (std::vector<std::string>{"127.0.0.2", "127.0.0.5:1162"}));
    EXPECT_EQ(list.unusable(), (std::vector<size_t>{1, 4}));
}

}  // namespace
