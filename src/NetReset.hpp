#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "eventCallbackBase.hpp"

namespace netReset {

// What the reset button touches outside the program; tests replace each piece.
struct Platform {
    std::string redLedBrightness;
    std::string blueLedTrigger;
    // Local wall-clock time; may throw when the local time cannot be determined.
    std::function<boost::posix_time::ptime()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;
    // Asks the service manager to restart the network service; throws on failure.
    std::function<void()> restartNetwork;
};

// Platform with the LED files under the sysroot, the local clock, real sleeps and a call of the
// systemd manager's RestartUnit on a system-bus connection of its own.
Platform devicePlatform();

// The front-panel reset button. A short press (< 6 s) restores the factory network unit and
// restarts the network service; a long press also restores the factory settings. The red LED
// blinks once or five times meanwhile, with the blue LED's heartbeat paused. The settings stay as
// they are during the blink; the factory settings take effect after it, in one step.
// Runs on the input thread; the blink and the restart block it by design.
class NetReset : public eventCallbackBase {
  public:
    static constexpr int64_t kLongPressUs = 6000000;

    NetReset(std::string networkUnit, std::string factoryNetworkUnit,
             std::function<void()> settingsReset, std::function<void()> networkReset,
             Platform platform);

    void onEvent(int value) override;

  private:
    void handleRelease();
    void blink(int times);
    void writeLed(const std::string& path, const char* text);

    const std::string networkUnit_;
    const std::string factoryNetworkUnit_;
    std::function<void()> settingsReset_;
    std::function<void()> networkReset_;
    Platform platform_;
    boost::posix_time::ptime pressTime_{boost::posix_time::not_a_date_time};
    boost::posix_time::ptime releaseTime_{boost::posix_time::not_a_date_time};
};

}  // namespace netReset
