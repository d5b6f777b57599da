/*
 * Turns reset-button events into a network reset. A press stores the time; a release measures the
 * hold, copies the factory network unit over the live one, blinks the red LED with the blue LED's
 * trigger switched off, runs the settings reset on a long press only, asks systemd to restart
 * systemd-networkd, and finally calls the network-reset callback. Every outside effect goes
 * through Platform, which devicePlatform fills with sysroot-resolved LED paths, the local clock,
 * nanosleep and a D-Bus RestartUnit call.
 */
#include "NetReset.hpp"

#include <sdbus-c++/sdbus-c++.h>
#include <time.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fstream>

#include "AtomicFile.hpp"
#include "Logger.hpp"
#include "Paths.hpp"

namespace netReset {

namespace {

// Each step of a reset is independent: a failed one is logged and the rest still happen.
template <typename F>
void attempt(const char* what, F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        LOG_AT(error) << "NetReset:" << what << ":" << e.what();
    }
}

constexpr const char* kTriggerNormal = "heartbeat";
constexpr const char* kTriggerOff = "none";
constexpr const char* kLedOn = "1";
constexpr const char* kLedOff = "0";
constexpr std::chrono::milliseconds kBlinkHalfPeriod{500};
constexpr int kShortBlinks = 1;
constexpr int kLongBlinks = 5;

constexpr const char* kSystemdService = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kSystemdManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kNetworkService = "systemd-networkd.service";
constexpr const char* kJobMode = "replace";

void sleepFor(std::chrono::nanoseconds duration) {
    // Splits the duration into whole seconds and nanoseconds: 1500 ms becomes {1, 500000000}.
    timespec remaining{static_cast<time_t>(duration.count() / 1000000000),
                       static_cast<long>(duration.count() % 1000000000)};
    // On EINTR nanosleep writes the unslept time back into remaining, so the loop sleeps only the
    // rest; any other error ends the wait early.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// The systemd manager, reached on a connection of its own so that this thread's synchronous
// call never competes with the service's bus loop.
class SystemdManager {
  public:
    // connection_ is declared before proxy_, so it exists when the proxy is built on it; an
    // unreachable system bus throws from here.
    SystemdManager()
        : connection_(sdbus::createSystemBusConnection()),
          proxy_(sdbus::createProxy(*connection_, kSystemdService, kSystemdPath)) {}
    void restartNetwork() {
        sdbus::ObjectPath job;
        // Blocks until systemd answers; the returned job path is dropped, and an error reply
        // throws, which attempt logs.
        proxy_->callMethod("RestartUnit")
            .onInterface(kSystemdManager)
            .withArguments(std::string(kNetworkService), std::string(kJobMode))
            .storeResultsTo(job);
    }

  private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

}  // namespace

Platform devicePlatform() {
    // Shared so every copy of the restart lambda uses one connection, opened now rather than at
    // the first reset.
    auto systemd = std::make_shared<SystemdManager>();
    return {paths::resolvePath(paths::kLedRedBrightness),
            paths::resolvePath(paths::kLedBlueTrigger),
            [] { return boost::posix_time::microsec_clock::local_time(); }, sleepFor,
            [systemd] { systemd->restartNetwork(); }};
}

NetReset::NetReset(std::string networkUnit, std::string factoryNetworkUnit,
                   std::function<void()> settingsReset, std::function<void()> networkReset,
                   Platform platform)
    : eventCallbackBase(inputcodes::kResetButton),
      networkUnit_(std::move(networkUnit)),
      factoryNetworkUnit_(std::move(factoryNetworkUnit)),
      settingsReset_(std::move(settingsReset)),
      networkReset_(std::move(networkReset)),
      platform_(std::move(platform)) {}

void NetReset::onEvent(int value) {
    // Nothing here may escape: the input listener must keep running after any failure.
    try {
        // Only 1 is a press; every other value is handled as a release.
        if (value == 1) {
            pressTime_ = platform_.now();
            return;
        }
        handleRelease();
    } catch (const std::exception& e) {
        LOG_AT(error) << "NetReset:reset failed:" << e.what();
    }
}

void NetReset::handleRelease() {
    releaseTime_ = platform_.now();
    // A release with no recorded press counts as long. Pressed at 12:00:00.0 and released at
    // 12:00:05.9 gives 5,900,000 µs, under 6,000,000, so short.
    const bool shortPress = !pressTime_.is_not_a_date_time() &&
                            (releaseTime_ - pressTime_).total_microseconds() < kLongPressUs;
    attempt("network unit not restored",
            [this] { restoreFile(factoryNetworkUnit_, networkUnit_); });
    if (shortPress) {
        LOG_AT(info) << "NetReset:short press";
        blink(kShortBlinks);
    } else {
        LOG_AT(info) << "NetReset:long press";
        blink(kLongBlinks);
        attempt("settings not restored", settingsReset_);
    }
    // Runs after the blink and the settings reset; its failure is only logged, while an exception
    // from networkReset_ reaches onEvent's handler.
    attempt("RestartUnit failed", platform_.restartNetwork);
    networkReset_();
}

void NetReset::blink(int times) {
    writeLed(platform_.blueLedTrigger, kTriggerOff);
    for (int i = 0; i < times; ++i) {
        writeLed(platform_.redLedBrightness, kLedOn);
        platform_.sleep(kBlinkHalfPeriod);
        writeLed(platform_.redLedBrightness, kLedOff);
        // A single blink skips the trailing dark half-period, so a short press lights the LED for
        // 500 ms in all, while five blinks take 5 s.
        if (times != 1) {
            platform_.sleep(kBlinkHalfPeriod);
        }
    }
    writeLed(platform_.blueLedTrigger, kTriggerNormal);
}

void NetReset::writeLed(const std::string& path, const char* text) {
    // The LED class files may be absent on a development board; the sequence goes on regardless.
    std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace netReset
