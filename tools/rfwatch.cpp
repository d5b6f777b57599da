// rfwatch: switches the sensor's data signal on and shows the live readings, one line per cycle.
//   usage: rfwatch [--stats SECONDS]
// With --stats it instead measures the DataAvailable period for that long and prints the median
// and 99th percentile of the period and of its deviation from 100 ms.
#include <Data_proxy.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SensorBus.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class Watch : public sdbus::ProxyInterfaces<com::talvik::m7120::Sensor::Data_proxy> {
  public:
    explicit Watch(bool quiet)
        : ProxyInterfaces(sensorbus::kServiceName, sensorbus::kObjectPath), quiet_(quiet) {
        registerProxy();
    }
    ~Watch() { unregisterProxy(); }

    std::vector<double> periodsMs() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return periods_;
    }

  private:
    void onDataAvailable(const sdbus::Struct<uint8_t, double, double, double, double, bool, bool,
                                             bool, bool, bool, uint8_t>& d) override {
        const auto now = Clock::now();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (last_)
                periods_.push_back(std::chrono::duration<double, std::milli>(now - *last_).count());
            last_ = now;
        }
        if (quiet_) return;
        std::printf(
            "\rFWD %8.2f W  REF %8.2f W  VSWR %5.2f  TEMP %6.1f C  "
            "FWD-MIN %s FWD-MAX %s VSWR-MIN %s VSWR-MAX %s  PTT %s  events 0x%02x ",
            d.get<1>(), d.get<2>(), d.get<3>(), d.get<4>(), d.get<5>() ? "ALARM" : "ok   ",
            d.get<6>() ? "ALARM" : "ok   ", d.get<7>() ? "ALARM" : "ok   ",
            d.get<8>() ? "ALARM" : "ok   ", d.get<9>() ? "on " : "off", d.get<10>());
        std::fflush(stdout);
    }
    void onLastThresholdMeasurement(
        const sdbus::Struct<double, double, double, uint64_t>& m) override {
        if (!quiet_)
            std::printf("\nmax-hold episode: %.2f W (reflected %.2f W, VSWR %.2f) at %llu\n",
                        m.get<0>(), m.get<1>(), m.get<2>(),
                        static_cast<unsigned long long>(m.get<3>()));
    }
    void onNetworkReset() override {
        if (!quiet_) std::printf("\nnetwork configuration reset\n");
    }

    bool quiet_;
    std::mutex mutex_;
    std::optional<Clock::time_point> last_;
    std::vector<double> periods_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(
        std::min(v.size() - 1.0, std::floor(p * (v.size() - 1) + 0.5)))];
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool stats = argc == 3 && std::strcmp(argv[1], "--stats") == 0;
    try {
        Watch watch(stats);
        watch.ToggleDataSignal(true);
        if (!stats) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[2])));
        const auto periods = watch.periodsMs();
        std::vector<double> jitter;
        for (const double p : periods) jitter.push_back(std::fabs(p - 100.0));
        std::printf(
            "DataAvailable over %s s: %zu periods; period median %.2f ms, p99 %.2f ms; "
            "jitter median %.2f ms, p99 %.2f ms\n",
            argv[2], periods.size(), percentile(periods, 0.5), percentile(periods, 0.99),
            percentile(jitter, 0.5), percentile(jitter, 0.99));
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "rfwatch: %s: %s\n", e.getName().c_str(), e.getMessage().c_str());
        return 1;
    }
}
