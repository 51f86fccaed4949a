#pragma once
// What the kernel counts of another process: its resident memory, its open
// descriptors and its threads.
#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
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

// The entries of one of the process's /proc folders; 0 when it is gone.
inline size_t ProcEntries(pid_t pid, const char* folder) {
    size_t n = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/" + folder).c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

inline size_t Descriptors(pid_t pid) { return ProcEntries(pid, "fd"); }
inline size_t Threads(pid_t pid) { return ProcEntries(pid, "task"); }

}  // namespace testsupport
