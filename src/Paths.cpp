/*
 * Prefixes an absolute path with the sysroot named by kSysrootEnv, minus trailing slashes: "/srv/"
 * and "/a" give "/srv/a"; unset or empty leaves it.
 */
#include "Paths.hpp"

#include <cstdlib>

namespace paths {

std::string resolvePath(const std::string& absolutePath) {
    const char* root = std::getenv(kSysrootEnv);
    if (root == nullptr || *root == '\0') {
        return absolutePath;
    }
    std::string base(root);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + absolutePath;
}

}  // namespace paths
