/*
 * Tests check_add_json, which copies key "k" of a JSON document into a typed field or falls back
 * to a default, and JsonFileReader, which returns a file's first line. load runs one call with
 * both log records and stderr captured, so each test checks the return code together with the
 * field and its side effects. The codes are 0 when the value is taken, 1 for a default when the
 * key is missing and 2 for a default when the value is refused. loadValue wraps a JSON literal as
 * {"k": value}, so each test's literal is exactly what the converter sees.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "IConfig.hpp"
#include "TestSupport.hpp"

namespace {

using nlohmann::json;

// Runs check_add_json on {"k": <value>} and reports result, field, and the captured side effects.
template <typename T>
struct Outcome {
    int result;
    T field;
    std::vector<std::string> log;
    std::string stderrText;
};

template <typename T>
Outcome<T> load(const json& doc, T def) {
    LogCapture log;
    ::testing::internal::CaptureStderr();
    // The field starts value-initialised rather than at def, so finding def afterwards shows that
    // check_add_json wrote the default itself.
    T field{};
    const int result = check_add_json(doc, field, "k", def);
    const std::string err = ::testing::internal::GetCapturedStderr();
    return {result, field, log.lines(), err};
}

template <typename T>
Outcome<T> loadValue(const char* jsonValue, T def) {
    return load(json{{"k", json::parse(jsonValue)}}, def);
}

TEST(CheckAddJson, PresentKeyOfTheRightTypeIsTakenSilently) {
    const auto s = loadValue<std::string>(R"("abc")", "def");
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.field, "abc");
    EXPECT_TRUE(s.log.empty());
    EXPECT_TRUE(s.stderrText.empty());
    EXPECT_EQ(loadValue<bool>("true", false).field, true);
    // The integral JSON 2 is accepted by a double field. 4000000000 is above INT32_MAX but fits a
    // uint32_t, so it must come through unchanged.
    EXPECT_EQ(loadValue<double>("2", 1.0).field, 2.0);
    EXPECT_EQ(loadValue<double>("-2.5", 1.0).field, -2.5);
    EXPECT_EQ(loadValue<uint32_t>("4000000000", 1u).field, 4000000000u);
}

TEST(CheckAddJson, MissingKeyOrNonObjectGivesDefaultWithAWarning) {
    // These are an empty object, an object without k, an array and a bare number. All four are
    // handled like a missing key: code 1, the default, and one warning record.
    for (const json& doc : {json::object(), json{{"other", 1}}, json::array({1}), json(5)}) {
        const auto out = load<int32_t>(doc, 42);
        EXPECT_EQ(out.result, 1) << doc;
        EXPECT_EQ(out.field, 42);
        EXPECT_EQ(out.log, std::vector<std::string>{"warning|check_add_json|k:default_val"});
    }
}

// Integer fields take booleans, integers and floats; floats are truncated toward zero.
struct IntCase {
    const char* value;
    int64_t expected;
};

std::ostream& operator<<(std::ostream& os, const IntCase& c) { return os << c.value; }

class IntegerFields : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerFields, ConvertAcceptedJsonTypes) {
    const auto& c = GetParam();
    const auto s = loadValue<int32_t>(c.value, -99);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.field, static_cast<int32_t>(c.expected));
    const auto u = loadValue<uint32_t>(c.value, 99u);
    EXPECT_EQ(u.result, 0);
    EXPECT_EQ(u.field, static_cast<uint32_t>(c.expected));
}

// 4294967297 is 2^32 + 1. The expected 1 shows that an out-of-range JSON integer wraps modulo 2^32
// in both field widths, whereas out-of-range floats are refused.
INSTANTIATE_TEST_SUITE_P(Conversions, IntegerFields,
                         ::testing::Values(IntCase{"true", 1}, IntCase{"false", 0},
                                           IntCase{"7.9", 7}, IntCase{"12", 12},
                                           IntCase{"4294967297", 1}));

TEST(CheckAddJson, NegativeFloatTruncatesTowardZero) {
    EXPECT_EQ(loadValue<int32_t>("-7.9", 0).field, -7);
}

struct RefusedCase {
    const char* value;
    const char* expectedText;
};

template <typename T>
void expectRefused(const RefusedCase& c, T def) {
    const auto out = loadValue<T>(c.value, def);
    EXPECT_EQ(out.result, 2) << c.value;
    EXPECT_EQ(out.field, def);
    ASSERT_EQ(out.log.size(), 1u);
    EXPECT_EQ(out.log[0].rfind("error|check_add_json|k:", 0), 0u) << out.log[0];
    EXPECT_NE(out.log[0].find(c.expectedText), std::string::npos) << out.log[0];
    // The error record is the fixed prefix followed by exactly the text printed to stderr, so
    // nothing is added to the message on either side.
    EXPECT_EQ("error|check_add_json|k:" + out.stderrText, out.log[0]);
}

TEST(CheckAddJson, WrongTypesGiveDefaultErrorRecordAndStderrText) {
    expectRefused<std::string>(
        {"null", "[json.exception.type_error.302] type must be string, but is null"}, "d");
    expectRefused<std::string>({"5", "type must be string, but is number"}, "d");
    expectRefused<bool>({"1", "type must be boolean, but is number"}, true);
    expectRefused<bool>({R"("true")", "type must be boolean, but is string"}, true);
    expectRefused<double>({R"("2")", "type must be number, but is string"}, 1.0);
    expectRefused<double>({"true", "type must be number, but is boolean"}, 1.0);
    expectRefused<double>({"{}", "type must be number, but is object"}, 1.0);
    expectRefused<int32_t>({R"("3")", "type must be number, but is string"}, 4);
    expectRefused<uint32_t>({"[1]", "type must be number, but is array"}, 4u);
    // One non-string element refuses the whole array, and the field holds def {"x"} rather than a
    // partly converted list.
    expectRefused<std::vector<std::string>>({R"(["a", 1])", "type must be string, but is number"},
                                            {"x"});
    expectRefused<std::vector<std::string>>({R"("a")", "type must be array, but is string"}, {"x"});
}

TEST(CheckAddJson, FloatsThatDoNotFitAnIntegerFieldAreRefused) {
    // Truncation toward zero cannot make these fit: 3e9 is above 2147483647, and -1.5 becomes -1,
    // which a uint32_t cannot hold.
    expectRefused<int32_t>({"3e9", "does not fit"}, 4);
    expectRefused<int32_t>({"-3e9", "does not fit"}, 4);
    expectRefused<uint32_t>({"-1.5", "does not fit"}, 4u);
    expectRefused<uint32_t>({"1e300", "does not fit"}, 4u);
}

TEST(CheckAddJson, VectorOfStringsConvertsElementByElement) {
    const auto out = loadValue<std::vector<std::string>>(R"(["a","b"])", {});
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.field, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonFileReader, ReturnsOnlyTheFirstLine) {
    TempDir dir;
    // Only the text before the first newline is returned, without the newline. A file that starts
    // with a newline therefore reads as empty even though later lines hold JSON.
    EXPECT_EQ(JsonFileReader(dir.write("a", "{\"a\":1}\n{\"b\":2}\n")).readFile(), "{\"a\":1}");
    EXPECT_EQ(JsonFileReader(dir.write("b", "\n{\"b\":2}\n")).readFile(), "");
    EXPECT_EQ(JsonFileReader(dir.write("c", "")).readFile(), "");
}

TEST(JsonFileReader, MissingFileGivesEmptyTextAndANoticeOnStdout) {
    TempDir dir;
    ::testing::internal::CaptureStdout();
    // An absent file gives the same empty text as an empty file; only the notice on stdout tells
    // them apart.
    EXPECT_EQ(JsonFileReader(dir.file("absent")).readFile(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File not open\n");
}

}  // namespace
