#include "host/host.h"

#include <unistd.h>

#include <climits>

namespace vy {

std::string Host::hostname() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string Host::os() {
#if defined(_WIN32)
    return "win";
#elif defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "macos";
#else
    return "unix";
#endif
}

std::string Host::version() { return VYNODE_VERSION; }

}  // namespace vy
