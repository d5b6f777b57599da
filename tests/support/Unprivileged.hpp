#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestBus.hpp"

// Running clients as the unprivileged system user nobody, with or without the group rfprobe of
// the sensor's bus policy, or as the agent's user rfagent. Needs root, as on the CI machine.
namespace unprivileged {

inline constexpr const char* kGroup = "rfprobe";

// Has the bus reload its policy, which resolves user and group names when it is loaded.
inline bool reloadPolicy(const TestBus& bus) {
    const std::string reload = "busctl --address=" + bus.address() +
                               " call org.freedesktop.DBus /org/freedesktop/DBus "
                               "org.freedesktop.DBus ReloadConfig >/dev/null 2>&1";
    return std::system(reload.c_str()) == 0;
}

// Creates the group when the machine has none yet and has the bus reload its policy.
inline bool prepareGroup(const TestBus& bus) {
    if (::getgrnam(kGroup) == nullptr &&
        std::system((std::string("groupadd --system ") + kGroup).c_str()) != 0) {
        return false;
    }
    return reloadPolicy(bus);
}

// The agent's system user, with its own group and outside rfprobe, as the packaging creates it.
inline constexpr const char* kAgentUser = "rfagent";

// Creates the agent's user when the machine has none yet and has the bus reload its policy.
inline bool prepareAgentUser(const TestBus& bus) {
    if (::getpwnam(kAgentUser) == nullptr &&
        std::system((std::string("useradd --system --user-group --no-create-home "
                                 "--shell /usr/sbin/nologin ") +
                     kAgentUser)
                        .c_str()) != 0) {
        return false;
    }
    return reloadPolicy(bus);
}

// The command prefix that runs what follows as the agent's user, in its own group only.
inline std::string asAgentUser() {
    return std::string("setpriv --reuid=") + kAgentUser + " --regid=" + kAgentUser +
           " --clear-groups ";
}

// The command prefix that runs what follows as nobody.
inline std::string asNobody(bool inGroup) {
    return std::string("setpriv --reuid=65534 --regid=65534 ") +
           (inGroup ? std::string("--groups=") + kGroup : std::string("--clear-groups")) + " ";
}

}  // namespace unprivileged
