// rfwatch: switches the sensor's data signal on and shows the live readings, one line per cycle.
//   usage: rfwatch [--stats SECONDS [--floor BUS_NAME]]
// With --stats it instead measures the DataAvailable period for SECONDS at idle, then for SECONDS
// while a second client calls SubmitPassword (mode 0) back to back, and prints the median, 99th
// percentile and maximum of the period of both side by side, with the jitter (deviation from
// 100 ms) at idle. With --floor it also takes, over the idle window and on the same connection,
// the jitter of the DataAvailable signals of the bare publisher (bench-publisher) at BUS_NAME.
#include <Data_proxy.h>
#include <Manager_proxy.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SensorBus.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kDataInterface = "com.talvik.m7120.Sensor.Data";
constexpr const char* kPublisherPath = "/bench/publisher";

// The periods between arrivals of one publisher's signal.
class Periods {
  public:
    void arrived() {
        const auto now = Clock::now();
        const std::lock_guard<std::mutex> lock(mutex_);
        if (last_)
            periods_.push_back(std::chrono::duration<double, std::milli>(now - *last_).count());
        last_ = now;
    }
    // The periods measured since the last call.
    std::vector<double> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        last_.reset();
        return std::exchange(periods_, {});
    }

  private:
    std::mutex mutex_;
    std::optional<Clock::time_point> last_;
    std::vector<double> periods_;
};

class Watch : public sdbus::ProxyInterfaces<com::talvik::m7120::Sensor::Data_proxy> {
  public:
    explicit Watch(bool quiet)
        : ProxyInterfaces(sensorbus::kServiceName, sensorbus::kObjectPath), quiet_(quiet) {
        registerProxy();
    }
    ~Watch() {
        floorProxy_.reset();
        unregisterProxy();
    }

    // Also listens, on the same connection, to the bare publisher at `busName`.
    void watchFloor(const std::string& busName) {
        floorProxy_ = sdbus::createProxy(getProxy().getConnection(), busName, kPublisherPath);
        floorProxy_->uponSignal("DataAvailable")
            .onInterface(kDataInterface)
            .call([this](const DataStruct&) { floor_.arrived(); });
        floorProxy_->finishRegistration();
    }
    std::vector<double> takePeriodsMs() { return sensor_.take(); }
    std::vector<double> takeFloorPeriodsMs() { return floor_.take(); }

  private:
    using DataStruct = sdbus::Struct<uint8_t, double, double, double, double, bool, bool, bool,
                                     bool, bool, uint8_t>;

    void onDataAvailable(const DataStruct& d) override {
        sensor_.arrived();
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
    Periods sensor_;
    Periods floor_;
    std::unique_ptr<sdbus::IProxy> floorProxy_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(
        std::min(v.size() - 1.0, std::floor(p * (v.size() - 1) + 0.5)))];
}

double maximum(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Logs in back to back, as a front end retrying passwords would, until stopped.
class LoginLoad {
  public:
    LoginLoad()
        : connection_(sdbus::createSystemBusConnection()),
          proxy_(sdbus::createProxy(*connection_, sensorbus::kServiceName, sensorbus::kObjectPath)),
          thread_([this] { run(); }) {}
    ~LoginLoad() {
        stopping_ = true;
        thread_.join();
    }
    unsigned calls() const { return calls_; }

  private:
    void run() {
        while (!stopping_) {
            uint8_t ok = 0;
            proxy_->callMethod("SubmitPassword")
                .onInterface(com::talvik::m7120::Sensor::Manager_proxy::INTERFACE_NAME)
                .withArguments(std::string("bench"), uint8_t{0}, 1u)
                .storeResultsTo(ok);
            ++calls_;
        }
    }

    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> calls_{0};
    std::thread thread_;
};

void printRow(const char* what, const std::vector<double>& periods) {
    std::printf("  %-34s %6zu %9.2f %9.2f %9.2f\n", what, periods.size(), percentile(periods, 0.5),
                percentile(periods, 0.99), maximum(periods));
}

std::vector<double> jitterOf(const std::vector<double>& periods) {
    std::vector<double> jitter;
    for (const double p : periods) jitter.push_back(std::fabs(p - 100.0));
    return jitter;
}

void measure(Watch& watch, int seconds) {
    watch.takePeriodsMs();
    watch.takeFloorPeriodsMs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto idle = watch.takePeriodsMs();
    const auto floor = jitterOf(watch.takeFloorPeriodsMs());
    unsigned logins = 0;
    std::vector<double> loaded;
    {
        LoginLoad load;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        loaded = watch.takePeriodsMs();
        logins = load.calls();
    }
    const auto jitter = jitterOf(idle);
    std::printf("DataAvailable period over %d s each (ms):\n", seconds);
    std::printf("  %-34s %6s %9s %9s %9s\n", "", "count", "p50", "p99", "max");
    printRow("idle", idle);
    const std::string label = "SubmitPassword back to back (" + std::to_string(logins) + ")";
    printRow(label.c_str(), loaded);
    std::printf(
        "  p99 under load - p99 at idle: %.2f ms (target < 10 ms); idle jitter median "
        "%.2f ms, p99 %.2f ms\n",
        percentile(loaded, 0.99) - percentile(idle, 0.99), percentile(jitter, 0.5),
        percentile(jitter, 0.99));
    if (!floor.empty()) {
        std::printf(
            "  bare publisher on the same bus (%zu periods): jitter median %.2f ms, p99 %.2f ms\n",
            floor.size(), percentile(floor, 0.5), percentile(floor, 0.99));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool stats = (argc == 3 || argc == 5) && std::strcmp(argv[1], "--stats") == 0;
    try {
        Watch watch(stats);
        if (stats && argc == 5 && std::strcmp(argv[3], "--floor") == 0) {
            watch.watchFloor(argv[4]);
        }
        watch.ToggleDataSignal(true);
        if (!stats) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        measure(watch, std::stoi(argv[2]));
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "rfwatch: %s: %s\n", e.getName().c_str(), e.getMessage().c_str());
        return 1;
    }
}
