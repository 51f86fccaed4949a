#include "platform/OpenDescriptors.h"

#include <dirent.h>

#include <cstdlib>

namespace platform {

std::vector<int> OpenDescriptors() {
    std::vector<int> open;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return open;
    // The listing's own descriptor is open only while it is read.
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number == own) continue;
        open.push_back(static_cast<int>(number));
    }
    ::closedir(folder);
    return open;
}

}  // namespace platform
