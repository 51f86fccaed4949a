#pragma once
// Another process's resident memory, as the kernel counts it.
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {

// In kB; -1 when it cannot be read (the process is gone).
inline long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace testsupport
