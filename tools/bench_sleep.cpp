// bench-sleep: the machine's own timing floor: the period of a bare 100 ms sleep loop.
//   usage: bench-sleep SECONDS
// Prints "sleep loop jitter median <ms> p99 <ms>" (deviation of each period from 100 ms).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::stoi(argv[1]) : 10;
    using Clock = std::chrono::steady_clock;
    std::vector<double> jitter;
    auto last = Clock::now();
    const auto end = last + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = Clock::now();
        jitter.push_back(
            std::fabs(std::chrono::duration<double, std::milli>(now - last).count() - 100.0));
        last = now;
    }
    std::sort(jitter.begin(), jitter.end());
    std::printf("sleep loop jitter median %.2f p99 %.2f\n", jitter[jitter.size() / 2],
                jitter[static_cast<size_t>(0.99 * (jitter.size() - 1))]);
    return 0;
}
