#pragma once

// The agent's system tests run in a network namespace of their own, with only loopback: nothing
// they start can send a datagram beyond this machine, and every attempt is counted by the kernel
// (Ip OutNoRoutes of the namespace), so a test can fail on it.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace loopbackonly {

// Set once by `isolate`; read by the fixture afterwards.
inline bool& isolated() {
    static bool value = false;
    return value;
}

// Moves this process (and what it starts from now on) into a new network namespace and brings
// its loopback interface up. Needs CAP_SYS_ADMIN; false without it.
inline bool isolate() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) ::close(fd);
    isolated() = up;
    return up;
}

// Datagrams this namespace had no route for: attempts to reach beyond loopback.
inline long outNoRoutes() {
    std::ifstream in("/proc/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Ip:", 0) != 0) continue;
        std::istringstream n(names);
        std::istringstream v(values);
        for (std::string name, value; n >> name && v >> value;) {
            if (name == "OutNoRoutes") return std::stol(value);
        }
    }
    return -1;
}

}  // namespace loopbackonly
