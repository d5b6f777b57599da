// bench-cycle: the whole CPU cost of one measurement cycle against its floor, both measured the
// same way in the same run. A cycle sets three threads to work: the measurement thread (four
// channel reads, conversion, alarms), the sender thread that emits DataAvailable, and the bus
// loop that flushes it. Its cost is the measurement thread's CPU time inside cycle() plus the CPU
// time of every other thread of this process until the next cycle (idle threads add nothing).
// The floor does the least a cycle must: the same four open/read/close calls, then the same
// signal queued to a sender thread that emits it, and the bus loop woken to flush it. Rounds are
// spaced a few milliseconds apart so that every one wakes the sender and the loop, as the 100 ms
// period does, and cycles and floors alternate; the figures are medians over the rounds.
// Needs DBUS_SYSTEM_BUS_ADDRESS (see scripts/bench).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/log/core.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "ADCReader.hpp"
#include "BusLoop.hpp"
#include "SerialWorker.hpp"
#include "SingleChannelSensor.hpp"

namespace {

constexpr int kRounds = 1000;
constexpr auto kSpacing = std::chrono::milliseconds(5);
using DataStruct =
    sdbus::Struct<uint8_t, double, double, double, double, bool, bool, bool, bool, bool, uint8_t>;

double cpuUs(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// The CPU time one round of work cost.
struct Cost {
    double measurementUs;  // the calling thread, inside the body
    double othersUs;       // every other thread of the process, until the next round
    double total() const { return measurementUs + othersUs; }
};

// Runs `body` on this thread, then leaves the other threads the spacing to finish what it gave
// them (idle threads add nothing; the CPU clocks count no sleeping).
template <typename F>
Cost costOfRound(F&& body) {
    const double process = cpuUs(CLOCK_PROCESS_CPUTIME_ID);
    const double thread = cpuUs(CLOCK_THREAD_CPUTIME_ID);
    body();
    const double measurement = cpuUs(CLOCK_THREAD_CPUTIME_ID) - thread;
    std::this_thread::sleep_for(kSpacing);
    const double thisThread = cpuUs(CLOCK_THREAD_CPUTIME_ID) - thread;
    return {measurement, cpuUs(CLOCK_PROCESS_CPUTIME_ID) - process - thisThread};
}

// Medians of each part and of the whole.
struct Summary {
    double measurementUs, othersUs, totalUs;
};

Summary summarise(const std::vector<Cost>& costs) {
    const auto median = [&costs](auto part) {
        std::vector<double> v;
        for (const auto& c : costs) v.push_back(part(c));
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return {median([](const Cost& c) { return c.measurementUs; }),
            median([](const Cost& c) { return c.othersUs; }),
            median([](const Cost& c) { return c.total(); })};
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
        .withParameters<DataStruct>();
    bare->finishRegistration();
    BusLoop loop(*connection);
    sensor.setWakeHook([&loop] { loop.wake(); });
    std::thread busThread([&loop] { loop.run(); });
    SerialWorker sender;

    const auto floorRound = [&] {
        readChannel(f);
        readChannel(t);
        readChannel(r);
        readChannel(t);
        const DataStruct data{0, 1, 1, 1, 1, false, false, false, false, false, 0};
        sender.post([&, data] {
            bare->emitSignal("DataAvailable")
                .onInterface("com.talvik.m7120.Sensor.Data")
                .withArguments(data);
            loop.wake();
        });
    };
    // Interleaved, so that both see the same load on a shared machine.
    std::vector<Cost> cycles, floors;
    for (int i = 0; i < kRounds; ++i) {
        cycles.push_back(costOfRound([&] { sensor.cycle(); }));
        floors.push_back(costOfRound(floorRound));
    }
    sender.stop();
    loop.stop();
    busThread.join();
    const Summary cycle = summarise(cycles), floor = summarise(floors);
    std::printf(
        "cycle CPU time, all threads, median of %d: %.1f us (measurement %.1f, sender and bus "
        "loop %.1f); floor (4 reads + bare emission queued to a sender thread): %.1f us (%.1f, "
        "%.1f); ratio %.2f (target <= 1.1)\n",
        kRounds, cycle.totalUs, cycle.measurementUs, cycle.othersUs, floor.totalUs,
        floor.measurementUs, floor.othersUs, cycle.totalUs / floor.totalUs);
    boost::filesystem::remove_all(dir);
}
