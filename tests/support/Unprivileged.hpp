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

// Runs `create` until `exists` holds: tests running side by side may create the same account,
// and the account tools refuse while another holds their lock.
template <typename Exists>
inline bool ensure(Exists exists, const std::string& create) {
    for (int attempt = 0; attempt < 50 && !exists(); ++attempt) {
        if (std::system((create + " >/dev/null 2>&1").c_str()) != 0) ::usleep(100000);
    }
    return exists();
}

// Creates the group when the machine has none yet and has the bus reload its policy.
inline bool prepareGroup(const TestBus& bus) {
    return ensure([] { return ::getgrnam(kGroup) != nullptr; },
                  std::string("groupadd --system ") + kGroup) &&
           reloadPolicy(bus);
}

// The agent's system user, with its own group and outside rfprobe, as the packaging creates it.
inline constexpr const char* kAgentUser = "rfagent";

// Creates the agent's user when the machine has none yet and has the bus reload its policy.
inline bool prepareAgentUser(const TestBus& bus) {
    return ensure([] { return ::getpwnam(kAgentUser) != nullptr; },
                  std::string("useradd --system --user-group --no-create-home "
                              "--shell /usr/sbin/nologin ") +
                      kAgentUser) &&
           reloadPolicy(bus);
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
