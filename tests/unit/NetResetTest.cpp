/*
 * Tests NetReset, which handles the network reset button, with every platform access replaced by
 * lambdas. The clock returns the fixture's now, and each pause records what the red and blue LED
 * files hold. The restart, the settings restore and the NetworkReset call each append to journal.
 * pressFor sends a press (1), moves the clock by the held time and sends a release, so journal
 * shows the order of LED states and calls. A short press puts the default network file in place
 * with one blink; a long press blinks five times and then restores the settings.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "NetReset.hpp"
#include "TestSupport.hpp"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// Records what the reset button did: LED states at each pause, and the calls made.
class NetResetTest : public ::testing::Test {
  protected:
    NetResetTest() {
        // The live file and the default differ, so networkRestored can tell whether the default
        // was copied over.
        dir.write("eth0.network", "[Match]\nName=eth0\n[Network]\nAddress=10.9.9.9/24\n");
        dir.write("eth0.network.default", "[Match]\nName=eth0\n[Network]\nDHCP=yes\n");
        dir.write("red", "0");
        dir.write("blue", "heartbeat");
    }
    netReset::NetReset make() {
        netReset::Platform platform{dir.file("red"), dir.file("blue"),
                                    [this] {
                                        if (clockFails) throw std::runtime_error("no local time");
                                        return now;
                                    },
                                    [this](std::chrono::nanoseconds d) {
                                        journal.push_back("red=" + readWhole(dir.file("red")) +
                                                          " blue=" + readWhole(dir.file("blue")));
                                        // Every pause must last half a second; a pause of any
                                        // other length fails the test from inside the callback.
                                        EXPECT_EQ(d, std::chrono::milliseconds(500));
                                    },
                                    [this] {
                                        journal.push_back("restart");
                                        if (restartFails) throw std::runtime_error("timeout");
                                    }};
        return netReset::NetReset(
            dir.file("eth0.network"), dir.file("eth0.network.default"),
            [this] { journal.push_back("restore settings"); },
            [this] { journal.push_back("NetworkReset"); }, platform);
    }
    void pressFor(netReset::NetReset& reset, const char* held, int releaseValue = 0) {
        now = time_from_string("2026-12-12 10:00:00.000");
        reset.onEvent(1);
        now += boost::posix_time::duration_from_string(held);
        reset.onEvent(releaseValue);
    }
    bool networkRestored() {
        return readWhole(dir.file("eth0.network")) == readWhole(dir.file("eth0.network.default"));
    }

    TempDir dir;
    ptime now;
    bool clockFails = false;
    bool restartFails = false;
    std::vector<std::string> journal;
};

// A short press: red on and blue off for one pause, then restart and notification, without the
// restore-settings callback.
const std::vector<std::string> kShortSequence = {"red=1 blue=none", "restart", "NetworkReset"};

// The settings stay untouched during the blink and are restored once, after it.
std::vector<std::string> longSequence() {
    std::vector<std::string> s;
    for (int i = 0; i < 5; ++i) {
        s.push_back("red=1 blue=none");
        s.push_back("red=0 blue=none");
    }
    s.insert(s.end(), {"restore settings", "restart", "NetworkReset"});
    return s;
}

TEST_F(NetResetTest, ShortPressRestoresTheNetworkBlinksOnceAndRestartsIt) {
    auto reset = make();
    // 5.999999 s is still short; exactly 6 s counts as long in the next test.
    pressFor(reset, "00:00:05.999999");
    EXPECT_EQ(journal, kShortSequence);
    EXPECT_TRUE(networkRestored());
    EXPECT_EQ(readWhole(dir.file("red")), "0");
    EXPECT_EQ(readWhole(dir.file("blue")), "heartbeat");
}

TEST_F(NetResetTest, SixSecondsOrAReleaseWithoutPressIsALongPress) {
    auto reset = make();
    pressFor(reset, "00:00:06");
    EXPECT_EQ(journal, longSequence());
    journal.clear();
    auto fresh = make();
    // A release with no press before it is handled as a long press.
    fresh.onEvent(0);
    EXPECT_EQ(journal, longSequence());
}

TEST_F(NetResetTest, AutoRepeatCountsAsReleaseAndABackwardClockStepAsShort) {
    auto reset = make();
    pressFor(reset, "00:00:01", 2);
    EXPECT_EQ(journal, kShortSequence);
    journal.clear();
    // A negative held time from a backward clock step is taken as short, not long.
    pressFor(reset, "-00:01:00");
    EXPECT_EQ(journal, kShortSequence);
}

TEST_F(NetResetTest, FailuresAreLoggedAndTheRestStillHappens) {
    boost::filesystem::remove(dir.file("eth0.network.default"));
    boost::filesystem::remove(dir.file("red"));
    restartFails = true;
    auto reset = make();
    LogCapture log;
    pressFor(reset, "00:00:01");
    // With the default file, the red LED file and the restart all failing, the blink, the restart
    // and the notification still happen, and eth0.network keeps its address.
    EXPECT_EQ(journal, (std::vector<std::string>{"red=1 blue=none", "restart", "NetworkReset"}));
    EXPECT_NE(readWhole(dir.file("eth0.network")).find("10.9.9.9"), std::string::npos);
    clockFails = true;
    // With the clock throwing, a press only logs; that error is the last record.
    reset.onEvent(1);
    const auto lines = log.lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const auto& l) {
                               return l.find("RestartUnit failed:timeout") != std::string::npos;
                           }),
              lines.end());
    EXPECT_NE(lines.back().find("no local time"), std::string::npos);
}

}  // namespace
