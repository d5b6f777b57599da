// bench-startup: median wall time from exec of rfprobed until it owns its bus name.
//   usage: bench-startup RFPROBED SYSROOT [RUNS]
// Needs DBUS_SYSTEM_BUS_ADDRESS and a simulated device under SYSROOT (see scripts/bench).
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "SensorBus.hpp"

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-startup RFPROBED SYSROOT [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::stoi(argv[3]) : 20;
    // The NameOwnerChanged handler is registered and the event loop is started on its own thread
    // before any child runs. This way an ownership change during fork and exec is seen while main
    // waits on the condition variable.
    auto connection = sdbus::createSystemBusConnection();
    auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::mutex mutex;
    std::condition_variable owned;
    bool hasOwner = false;
    bus->uponSignal("NameOwnerChanged")
        .onInterface("org.freedesktop.DBus")
        .call([&](const std::string& name, const std::string&, const std::string& newOwner) {
            // Only the service's own name counts. An empty newOwner means the name was released,
            // which is what the second wait of each run looks for.
            if (name != sensorbus::kServiceName) return;
            const std::lock_guard<std::mutex> lock(mutex);
            hasOwner = !newOwner.empty();
            owned.notify_all();
        });
    bus->finishRegistration();
    connection->enterEventLoopAsync();

    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("RFPROBE_SYSROOT", argv[2], 1);
            ::freopen("/dev/null", "w", stderr);
            ::execl(argv[1], argv[1], static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::unique_lock<std::mutex> lock(mutex);
        // A start that does not own the name within 10 s is left out of the figures, but its child
        // is still terminated.
        if (owned.wait_for(lock, std::chrono::seconds(10), [&] { return hasOwner; })) {
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        // The mutex is released while the child is killed and reaped, so the handler can record
        // the release.
        lock.unlock();
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        lock.lock();
        // The loop waits for the name to be released before the next fork, so the old instance's
        // ownership is not timed as the next start.
        owned.wait_for(lock, std::chrono::seconds(10), [&] { return !hasOwner; });
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        std::fprintf(stderr, "bench-startup: rfprobed never owned its name\n");
        return 1;
    }
    // Prints the upper median, ms[size/2]; for 20 starts that is the 11th fastest.
    std::printf("exec to bus name owned, median of %zu starts: %.1f ms (min %.1f, max %.1f)\n",
                ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
}
