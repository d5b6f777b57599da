// bench-alarm: latency from a forward detector count crossing the power limit in the channel file
// to the agent's notification arriving at a manager's UDP socket, beside the DataAvailable period
// measured in the same run.
//   usage: bench-alarm SYSROOT [CROSSINGS]
// Needs DBUS_SYSTEM_BUS_ADDRESS, rfprobed on SYSROOT (no simulator writing the counts) and
// rfagentd running. The tool makes itself the agent's only manager.
#include <arpa/inet.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SensorBus.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Record =
    sdbus::Struct<uint8_t, double, double, double, double, bool, bool, bool, bool, bool, uint8_t>;
// This is the manager interface, on which main sets the sensor's alarm and notification
// properties.
constexpr const char* kManager = "com.talvik.m7120.Sensor.Manager";
// BER of the forward-power-high notification's OID, 1.3.6.1.4.1.32473.1.6.0.4.
const std::string kForwardHighOid("\x2b\x06\x01\x04\x01\x81\xfd\x59\x01\x06\x00\x04", 12);

// State shared between the bus thread's DataAvailable handler and main, all guarded by mutex.
// forward is -1 until the first signal, and a zero last means no signal has arrived yet.
struct Readings {
    std::mutex mutex;
    double forward = -1;
    std::vector<double> periodsMs;
    Clock::time_point last{};
};

// Takes the value at index floor(p·(n−1)) of the sorted copy; with 20 values, p = 0.95 picks index
// 18. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1))];
}

// Overwrites the simulated detector channel under the sysroot with a raw count, which rfprobed
// reads as forward power.
void writeCount(const std::string& root, int count) {
    std::ofstream(root + "/sys/bus/iio/devices/iio:device0/in_voltage2_raw", std::ios::trunc)
        << count << "\n";
}

// Binding port 0 on loopback lets the kernel choose a free port, which getsockname reads back for
// the manager address.
int managerSocket(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Waits up to `timeout` for a datagram carrying the forward-power-high notification.
bool awaitNotification(int fd, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    char buffer[2048];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // A poll timeout or error ends the wait, while a datagram without the OID is skipped and
        // the loop continues with the time left.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0 && std::string(buffer, n).find(kForwardHighOid) != std::string::npos) return true;
    }
    return false;
}

// The 400 ms sleep leaves the sensor time to report the new count, and the last forward power
// received is returned.
double forwardAt(Readings& r, const std::string& root, int count) {
    writeCount(root, count);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.forward;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-alarm SYSROOT [CROSSINGS]\n");
        return 2;
    }
    const std::string root = argv[1];
    // CROSSINGS defaults to 50.
    const int crossings = argc > 2 ? std::stoi(argv[2]) : 50;
    auto connection = sdbus::createSystemBusConnection();
    auto sensor = sdbus::createProxy(*connection, sensorbus::kServiceName, sensorbus::kObjectPath);
    Readings readings;
    sensor->uponSignal("DataAvailable")
        .onInterface("com.talvik.m7120.Sensor.Data")
        .call([&](const Record& record) {
            const std::lock_guard<std::mutex> lock(readings.mutex);
            const auto now = Clock::now();
            // The first signal only sets last, since a period needs two signals.
            if (readings.last != Clock::time_point{}) {
                readings.periodsMs.push_back(
                    std::chrono::duration<double, std::milli>(now - readings.last).count());
            }
            readings.last = now;
            // Field 1 of the record is taken as the forward power.
            readings.forward = record.get<1>();
        });
    sensor->finishRegistration();
    connection->enterEventLoopAsync();

    uint16_t port = 0;
    const int fd = managerSocket(port);
    // The generic lambda sends each value with its own C++ type, such as uint8_t, uint32_t, double
    // or a string vector.
    const auto set = [&](const char* name, auto value) {
        sensor->setProperty(name).onInterface(kManager).toValue(value);
    };
    set("SNMPManagerAddress", std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
    set("PTTMode", uint8_t{0});
    set("AlarmDelay", uint32_t{0});
    set("AlarmMode", uint8_t{1});
    set("SNMPTrapsEnable", uint8_t{1});
    // The limit is set halfway between the powers at these two counts, so it only works if the
    // higher count gives more power.
    const int low = 1300, high = 1700;
    const double pLow = forwardAt(readings, root, low);
    const double pHigh = forwardAt(readings, root, high);
    if (!(pHigh > pLow)) {
        std::fprintf(stderr, "bench-alarm: counts %d and %d give no power step\n", low, high);
        return 1;
    }
    set("ForwardMax", (pLow + pHigh) / 2);
    set("AlarmEnable", uint8_t{4});
    std::vector<double> latencies;
    for (int i = 0; i < crossings; ++i) {
        // Dropping below the limit before each crossing lets every crossing raise a fresh
        // notification.
        writeCount(root, low);
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        char drain[2048];
        // The non-blocking drain throws away datagrams that arrived earlier, so the next match
        // belongs to this crossing.
        while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        const auto start = Clock::now();
        writeCount(root, high);
        // A crossing with no notification within 2 s is left out of the latencies.
        if (awaitNotification(fd, std::chrono::milliseconds(2000))) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::vector<double> periods;
    {
        const std::lock_guard<std::mutex> lock(readings.mutex);
        // The handler thread is still running, so the periods are copied under the lock.
        periods = readings.periodsMs;
    }
    std::printf(
        "alarm to notification over %zu of %d crossings: median %.1f ms, p95 %.1f ms; "
        "DataAvailable period median %.1f ms\n",
        latencies.size(), crossings, percentile(latencies, 0.5), percentile(latencies, 0.95),
        percentile(periods, 0.5));
    ::close(fd);
    // The exit status is 0 only if every crossing produced a notification.
    return latencies.size() == static_cast<size_t>(crossings) ? 0 : 1;
}
