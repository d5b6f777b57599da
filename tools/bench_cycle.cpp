// bench-cycle: CPU time of one measurement cycle (four channel reads, conversion, alarms, one
// DataAvailable emission) against its floor measured in the same run: the same four
// open/read/close calls plus one bare emission of the same signal on the same bus.
// Needs DBUS_SYSTEM_BUS_ADDRESS (see scripts/bench).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/log/core.hpp>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "ADCReader.hpp"
#include "BusLoop.hpp"
#include "SingleChannelSensor.hpp"

namespace {

constexpr int kRounds = 3000;

double threadCpuUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

template <typename F>
double medianUs(F&& body) {
    std::vector<double> samples;
    for (int i = 0; i < kRounds; ++i) {
        const double start = threadCpuUs();
        body();
        samples.push_back(threadCpuUs() - start);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void readChannel(const std::string& path) {
    char buffer[32];
    const int fd = ::open(path.c_str(), O_RDONLY);
    [[maybe_unused]] const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
}

}  // namespace

int main() {
    boost::log::core::get()->set_logging_enabled(false);
    const auto dir = boost::filesystem::temp_directory_path() /
                     boost::filesystem::unique_path("rfbench-%%%%-%%%%");
    boost::filesystem::create_directories(dir);
    const std::string t = (dir / "t").string(), f = (dir / "f").string(), r = (dir / "r").string();
    std::ofstream(t) << "1148\n";
    std::ofstream(f) << "2000\n";
    std::ofstream(r) << "300\n";
    std::ofstream((dir / "cal").string()) << R"({"ForwardGain":0.05,"ReflectedGain":0.05})";

    auto connection = sdbus::createSystemBusConnection();
    JsonFileReader source((dir / "cal").string());
    const CalDataSingleChannel cal(source);
    ADCReader adc(t, f, r);
    const SystemClock clock;
    SingleChannelSensor sensor(&adc, cal, *connection, "/com/talvik/m7120/Sensor",
                               (dir / "settings").string(), {}, clock);
    sensor.ToggleDataSignal(true);
    auto bare = sdbus::createObject(*connection, "/bench");
    bare->registerSignal("DataAvailable")
        .onInterface("com.talvik.m7120.Sensor.Data")
        .withParameters<sdbus::Struct<uint8_t, double, double, double, double, bool, bool, bool,
                                      bool, bool, uint8_t>>();
    bare->finishRegistration();
    BusLoop loop(*connection);
    sensor.setWakeHook([&loop] { loop.wake(); });
    std::thread busThread([&loop] { loop.run(); });

    const double cycle = medianUs([&] { sensor.cycle(); });
    const double floor = medianUs([&] {
        readChannel(f);
        readChannel(t);
        readChannel(r);
        readChannel(t);
        bare->emitSignal("DataAvailable")
            .onInterface("com.talvik.m7120.Sensor.Data")
            .withArguments(
                sdbus::Struct<uint8_t, double, double, double, double, bool, bool, bool, bool, bool,
                              uint8_t>{0, 1, 1, 1, 1, false, false, false, false, false, 0});
        loop.wake();
    });
    loop.stop();
    busThread.join();
    std::printf(
        "cycle CPU time, median of %d: %.1f us; floor (4 reads + bare emission): %.1f us; "
        "ratio %.2f (target <= 1.5)\n",
        kRounds, cycle, floor, cycle / floor);
    boost::filesystem::remove_all(dir);
}
