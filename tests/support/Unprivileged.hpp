#pragma once

#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestBus.hpp"

// Running clients as the unprivileged system user nobody, with or without the group rfprobe of
// the sensor's bus policy. Needs root, as on the CI machine.
namespace unprivileged {

inline constexpr const char* kGroup = "rfprobe";

// Creates the group when the machine has none yet and has the bus reload its policy, which
// resolves group names when it is loaded.
inline bool prepareGroup(const TestBus& bus) {
    if (::getgrnam(kGroup) == nullptr &&
        std::system((std::string("groupadd --system ") + kGroup).c_str()) != 0) {
        return false;
    }
    const std::string reload = "busctl --address=" + bus.address() +
                               " call org.freedesktop.DBus /org/freedesktop/DBus "
                               "org.freedesktop.DBus ReloadConfig >/dev/null 2>&1";
    return std::system(reload.c_str()) == 0;
}

// The command prefix that runs what follows as nobody.
inline std::string asNobody(bool inGroup) {
    return std::string("setpriv --reuid=65534 --regid=65534 ") +
           (inGroup ? std::string("--groups=") + kGroup : std::string("--clear-groups")) + " ";
}

}  // namespace unprivileged
