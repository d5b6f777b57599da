/*
 * Checks how CalDataSingleChannel loads calibration values from a JsonFileInterface. The tests
 * cover what it takes from a complete one-line JSON object, how each missing or wrongly typed key
 * falls back to its default with a warning or error, and that an unusable source yields all
 * defaults and a single error record. Sources are either TextSource strings or JsonFileReader
 * files, and loadFrom returns the constructed object with every log line captured during
 * construction.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CalDataSingleChannel.hpp"
#include "TestSupport.hpp"

namespace {

// Supplies a fixed text as the file content, so these cases need no file on disk.
class TextSource : public JsonFileInterface {
  public:
    explicit TextSource(std::string text) : text_(std::move(text)) {}
    std::string readFile() override { return text_; }

  private:
    std::string text_;
};

struct Loaded {
    std::unique_ptr<CalDataSingleChannel> cal;
    std::vector<std::string> log;
};

Loaded loadFrom(JsonFileInterface& source) {
    LogCapture log;
    ::testing::internal::CaptureStderr();
    auto cal = std::make_unique<CalDataSingleChannel>(source);
    ::testing::internal::GetCapturedStderr();
    return {std::move(cal), log.lines()};
}

Loaded loadText(const std::string& text) {
    TextSource source(text);
    return loadFrom(source);
}

long countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
}

// The values every field takes when its key is missing or unusable.
void expectDefaults(const CalDataSingleChannel& cal) {
    EXPECT_EQ(cal.model(), "7120E");
    EXPECT_EQ(cal.serial(), "508914163");
    EXPECT_EQ(cal.calDate(), "2020-03-16T12:00:00");
    EXPECT_EQ(cal.forwardGain(), 1.0);
    EXPECT_EQ(cal.reflectedGain(), 1.0);
    EXPECT_EQ(cal.forwardWiper(), 0);
    EXPECT_EQ(cal.reflectedWiper(), 0);
}

TEST(CalData, UnusableSourcesGiveAllDefaultsAndOneInvalidSourceRecord) {
    TempDir dir;
    // Valid JSON spread over several lines still counts as an unusable source.
    const std::string multiLine = "{\n\"Serial\": \"1\"\n}\n";
    JsonFileReader missing(dir.file("CAL_DATA"));
    JsonFileReader spread(dir.write("spread", multiLine));
    TextSource empty(""), trailing(R"({"Serial":"1"} x)"), comment(R"({"Serial":"1"} // c)");
    for (JsonFileInterface* source : std::initializer_list<JsonFileInterface*>{
             &missing, &spread, &empty, &trailing, &comment}) {
        ::testing::internal::CaptureStdout();
        const auto loaded = loadFrom(*source);
        ::testing::internal::GetCapturedStdout();
        expectDefaults(*loaded.cal);
        // An unusable source logs exactly this one error and none of the per-field info lines.
        EXPECT_EQ(loaded.log,
                  std::vector<std::string>{
                      "error|CalDataSingleChannel|CalDataSingleChannel:Invalid_Json_Source"});
    }
}

TEST(CalData, CompleteFileLoadsEveryFieldAndLogsThem) {
    const auto loaded = loadText(
        R"({"Model":"7120X","Serial":"42","Cal_Date":"2024-01-02T03:04:05","ForwardGain":0.5,)"
        R"("ReflectedGain":2,"ForwardWiperPosition":12.9,"ReverseWiperPosition":true,"Extra":1})");
    const auto& cal = *loaded.cal;
    EXPECT_EQ(cal.model(), "7120X");
    EXPECT_EQ(cal.serial(), "42");
    EXPECT_EQ(cal.calDate(), "2024-01-02T03:04:05");
    EXPECT_EQ(cal.forwardGain(), 0.5);
    EXPECT_EQ(cal.reflectedGain(), 2.0);
    EXPECT_EQ(cal.forwardWiper(), 12);
    EXPECT_EQ(cal.reflectedWiper(), 1);
    EXPECT_EQ(loaded.log, (std::vector<std::string>{
                              "info|ToLog|CalDataSingleChannel:Model:7120X",
                              "info|ToLog|CalDataSingleChannel:Serial:42",
                              "info|ToLog|CalDataSingleChannel:calDate:2024-01-02T03:04:05",
                              "info|ToLog|CalDataSingleChannel:forwardGain:0.5",
                              "info|ToLog|CalDataSingleChannel:reflectedGain:2",
                              "info|ToLog|CalDataSingleChannel:forwardWiper:12",
                              "info|ToLog|CalDataSingleChannel:reflectedWiper:1"}));
}

TEST(CalData, MissingKeysFallBackOneByOne) {
    // The reflected wiper comes from ReverseWiperPosition, so ReflectedWiperPosition is ignored
    // and reflectedWiper stays 0. The six absent keys give six warnings, yet all seven fields are
    // still logged.
    const auto loaded = loadText(R"({"Serial":"77","ReflectedWiperPosition":5})");
    EXPECT_EQ(loaded.cal->serial(), "77");
    EXPECT_EQ(loaded.cal->model(), "7120E");
    EXPECT_EQ(loaded.cal->reflectedWiper(), 0);
    EXPECT_EQ(countStartingWith(loaded.log, "warning|check_add_json|"), 6);
    EXPECT_EQ(
        countStartingWith(loaded.log, "warning|check_add_json|ReverseWiperPosition:default_val"),
        1);
    EXPECT_EQ(countStartingWith(loaded.log, "info|ToLog|"), 7);
}

TEST(CalData, ArrayCountsAsEveryKeyMissing) {
    // A top-level array supplies no keys: seven warnings and every default.
    const auto loaded = loadText(R"([{"Serial":"77"}])");
    expectDefaults(*loaded.cal);
    EXPECT_EQ(countStartingWith(loaded.log, "warning|check_add_json|"), 7);
    EXPECT_EQ(countStartingWith(loaded.log, "info|ToLog|CalDataSingleChannel:Model:7120E"), 1);
}

TEST(CalData, WrongTypesFallBackWithAnErrorRecord) {
    // A string gain, a boolean gain and a numeric model are each rejected with an error and keep
    // their defaults, whereas a boolean wiper is accepted.
    const auto loaded = loadText(R"({"ForwardGain":"2","ReflectedGain":true,"Model":7})");
    EXPECT_EQ(loaded.cal->forwardGain(), 1.0);
    EXPECT_EQ(loaded.cal->reflectedGain(), 1.0);
    EXPECT_EQ(loaded.cal->model(), "7120E");
    EXPECT_EQ(countStartingWith(loaded.log, "error|check_add_json|"), 3);
}

}  // namespace
