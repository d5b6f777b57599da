/*
 * Checks how Settings turns into JSON and back, and how SettingsFile stores that JSON on disk.
 * loadQuietly fills a default Settings from text while swallowing its log records and stderr, so
 * the load cases show only their checks. Records are compared as json values rather than field by
 * field. The cases pin the saved form, the per-key fallbacks of a load, the migration of the
 * boolean AlarmEnabled key, how enumerations print, and the file's read statuses, .bad copy,
 * permissions and cleanup of interrupted saves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "Settings.hpp"
#include "TestSupport.hpp"

namespace {

using nlohmann::json;
using pwrline::Settings;

// s starts as a default Settings, so any key the text lacks keeps its default; the LogCapture and
// captured stderr exist only to discard what from_json reports, and both are thrown away.
Settings loadQuietly(const std::string& text) {
    Settings s;
    LogCapture log;
    ::testing::internal::CaptureStderr();
    from_json(json::parse(text), s);
    ::testing::internal::GetCapturedStderr();
    return s;
}

// The saved form is one line with no spaces, with keys in sorted order so Accounts comes first;
// AlarmEnabled is read for migration but never written.
TEST(Settings, DefaultsSaveAsOneCompactSortedLineWithAll21Keys) {
    const std::string text = json(Settings{}).dump();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(' '), std::string::npos);
    const auto doc = json::parse(text);
    EXPECT_EQ(doc.size(), 21u);
    EXPECT_EQ(doc.begin().key(), "Accounts");
    EXPECT_FALSE(doc.contains("AlarmEnabled"));
    // Each match includes the next separator, so it also pins the number formats: doubles keep a
    // decimal part ("1.0") and integers do not ("0").
    EXPECT_NE(text.find(R"("AlarmVSWRMax":1.0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("MinSignalThreshold":0.05,)"), std::string::npos);
    EXPECT_NE(text.find(R"("AlarmStatus":"unlatched")"), std::string::npos);
    EXPECT_NE(text.find(R"("ForwardOffset":0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("SNMPMgrAddr":["192.168.0.10"])"), std::string::npos);
    EXPECT_EQ(doc["Accounts"][0]["userName"], "admin");
    EXPECT_EQ(doc["Accounts"][0]["userID"], 1);
    EXPECT_EQ(doc["Accounts"][0]["userPermissions"], 255);
}

// Every field is set away from its default, including a negative double, an unsigned delay above
// 2^31 and a negative offset, so any narrowing or sign change on the round trip shows up.
TEST(Settings, SavedRecordLoadsBackEqual) {
    Settings s;
    s.SensorName = "mast 3";
    s.AlarmEnable = pwrline::AlarmEnable::hca2;
    s.PTTMode = pwrline::LineMode::open;
    s.ForwardMin = -1.5;
    s.AlarmDelay = 4000000000u;
    s.ForwardOffset = -12;
    s.SNMPManagerAddress = {"127.0.0.1", "127.0.0.2"};
    s.Accounts.emplace_back("bob", 2, 3);
    const Settings back = loadQuietly(json(s).dump());
    // Comparing the json forms covers every saved key at once.
    EXPECT_EQ(json(back), json(s));
}

// One load case: the file text and a check run on the record loaded from it; the loop below runs
// each under SCOPED_TRACE so a failure names its input.
struct LoadCase {
    const char* file;
    std::function<void(const Settings&)> check;
};

// The traced outcomes are: AlarmEnabled true gives report and leaves everything else at its
// default, and false gives disabled. A present AlarmEnable wins over AlarmEnabled, and an unknown
// name or a number gives disabled. AlarmDelay 250.9 becomes 250 and true becomes 1, while
// ForwardOffset -3.7 becomes -3. An unknown AlarmStatus gives latched. A manager list with a
// non-string element falls back to the default list. Missing account fields come out zero or
// empty, and one non-object element drops the whole account list back to the default.
TEST(Settings, LoadingTakesDefaultsKeyByKeyAndMigratesTheOldAlarmSwitch) {
    using pwrline::AlarmEnable;
    const LoadCase cases[] = {
        {R"({"AlarmEnabled":true})",
         [](const Settings& s) {
             EXPECT_EQ(s.AlarmEnable, AlarmEnable::report);
             EXPECT_EQ(json(s), json([] {
                           Settings d;
                           d.AlarmEnable = AlarmEnable::report;
                           return d;
                       }()));
         }},
        {R"({"AlarmEnabled":false})",
         [](const Settings& s) { EXPECT_EQ(s.AlarmEnable, AlarmEnable::disabled); }},
        {R"({"AlarmEnable":"all","AlarmEnabled":false})",
         [](const Settings& s) { EXPECT_EQ(s.AlarmEnable, AlarmEnable::all); }},
        {R"({"AlarmEnable":"loud","AlarmEnabled":true})",
         [](const Settings& s) { EXPECT_EQ(s.AlarmEnable, AlarmEnable::disabled); }},
        {R"({"AlarmEnable":7})",
         [](const Settings& s) { EXPECT_EQ(s.AlarmEnable, AlarmEnable::disabled); }},
        {R"({"AlarmDelay":250.9})", [](const Settings& s) { EXPECT_EQ(s.AlarmDelay, 250u); }},
        {R"({"AlarmDelay":true,"ForwardOffset":-3.7})",
         [](const Settings& s) {
             EXPECT_EQ(s.AlarmDelay, 1u);
             EXPECT_EQ(s.ForwardOffset, -3);
         }},
        {R"({"SNMPTrapsEnabled":1,"SNMPSetsEnabled":false})",
         [](const Settings& s) {
             EXPECT_FALSE(s.SNMPTrapsEnable);
             EXPECT_FALSE(s.SNMPSetsEnable);
         }},
        {R"({"PTT":"closed","AlarmStatus":"latched"})",
         [](const Settings& s) {
             EXPECT_EQ(s.PTTMode, pwrline::LineMode::closed);
             EXPECT_EQ(s.AlarmMode, pwrline::AlarmStatus::latched);
         }},
        {R"({"AlarmStatus":"sometimes"})",
         [](const Settings& s) { EXPECT_EQ(s.AlarmMode, pwrline::AlarmStatus::latched); }},
        {R"({"SNMPMgrAddr":["a",2],"AlarmVSWRMax":3})",
         [](const Settings& s) {
             EXPECT_EQ(s.SNMPManagerAddress, std::vector<std::string>{"192.168.0.10"});
             EXPECT_EQ(s.VSWRMax, 3.0);
         }},
        {R"({"Accounts":[{"userName":"eve"}]})",
         [](const Settings& s) {
             ASSERT_EQ(s.Accounts.size(), 1u);
             EXPECT_EQ(s.Accounts[0].userID, 0u);
             EXPECT_EQ(s.Accounts[0].userPermissions, 0u);
             EXPECT_EQ(s.Accounts[0].passwordHash, "");
             // An empty hash verifies no password, not even the empty one.
             EXPECT_FALSE(s.Accounts[0].verify_password(""));
         }},
        {R"({"Accounts":[{"userName":"eve"},3]})",
         [](const Settings& s) { EXPECT_EQ(s.Accounts, Settings{}.Accounts); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        c.check(loadQuietly(c.file));
    }
}

// Values in an enumeration's table print by name, and others print as the type name with the
// number in braces; an out-of-range AlarmEnable saves as "disabled".
TEST(Settings, EnumerationsLogByNameOrByNumberOutsideTheTable) {
    std::ostringstream os;
    os << pwrline::AlarmEnable::hca1 << " " << static_cast<pwrline::AlarmEnable>(7) << " "
       << pwrline::AlarmStatus::latched << " " << static_cast<pwrline::AlarmStatus>(5) << " "
       << pwrline::LineMode::closed << " " << static_cast<pwrline::LineMode>(3);
    EXPECT_EQ(os.str(), "hca1 AlarmEnable{7} latched AlarmStatus{5} closed LineMode{3}");
    EXPECT_EQ(json(static_cast<pwrline::AlarmEnable>(7)), "disabled");
}

// dir is declared before file, so it is built first; file's initialiser needs its path. Each test
// gets a fresh directory in which the settings file does not yet exist.
class SettingsFileTest : public ::testing::Test {
  protected:
    TempDir dir;
    pwrline::SettingsFile file{dir.file("settings_file.json")};
};

TEST_F(SettingsFileTest, AbsentFileIsReportedAsSuch) {
    EXPECT_EQ(file.read().status, pwrline::SettingsFile::Status::Absent);
}

// The texts are a cut-off document, an empty file, trailing data and a comment; each must read as
// Invalid and be copied byte for byte to the path plus ".bad".
TEST_F(SettingsFileTest, InvalidFileIsKeptAsBadAndReported) {
    for (const char* text : {"{\"SensorName\":", "", "{} trailing", "{\"a\":1} // note"}) {
        dir.write("settings_file.json", text);
        // A new capture in each pass makes the count of one log line cover only this read.
        LogCapture log;
        EXPECT_EQ(file.read().status, pwrline::SettingsFile::Status::Invalid) << text;
        EXPECT_EQ(readWhole(file.path() + ".bad"), text);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("settings_file.json is not valid JSON"), std::string::npos);
    }
}

TEST_F(SettingsFileTest, WrittenFileReadsBackWholeAsOneLine) {
    file.write(json(Settings{}));
    // The file holds exactly dump(), with no trailing newline.
    EXPECT_EQ(readWhole(file.path()), json(Settings{}).dump());
    const auto content = file.read();
    EXPECT_EQ(content.status, pwrline::SettingsFile::Status::Loaded);
    EXPECT_EQ(content.json, json(Settings{}));
}

// The file holds password hashes: private whatever it was before, and no copies left around.
TEST(SettingsFile, IsWrittenOwnerOnlyAndOpeningClearsRemainsOfAnInterruptedSave) {
    // The existing file is opened to 0644 first, so the final 0600 shows that write sets the mode
    // rather than keeping the old one.
    TempDir dir;
    const auto path = dir.write("settings_file.json", "{}");
    ::chmod(path.c_str(), 0644);
    // This sibling has the settings file's name plus a suffix and holds a hash, as a save cut
    // short could leave behind.
    dir.write("settings_file.json.Q7x9Lm", R"({"Accounts":[{"passwordHash":"secret"}]})");
    // Construction alone must delete the leftover, before any write.
    const pwrline::SettingsFile file(path);
    EXPECT_FALSE(boost::filesystem::exists(dir.file("settings_file.json.Q7x9Lm")));
    file.write(json(Settings{}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The directory under the path is never created, so write must throw runtime_error; the rfind at
// position 0 tests that the message starts with "Failed to open file".
TEST_F(SettingsFileTest, WriteIntoAMissingDirectoryFailsWithOpenFailure) {
    pwrline::SettingsFile nowhere(dir.file("missing/settings_file.json"));
    try {
        nowhere.write(json(Settings{}));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to open file", 0), 0u) << e.what();
    }
}

}  // namespace
