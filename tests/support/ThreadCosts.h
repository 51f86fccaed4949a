#pragma once
// What the kernel counted for this process's threads of one name: the sleeps
// they woke from, the times they were preempted and the time they ran. Tests use it to show that a thread
// sleeps while it has nothing to do.
#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

struct ThreadCost {
    uint64_t wakeUps = 0;
    uint64_t preemptions = 0;
    uint64_t runNs = 0;
    int threads = 0;  // none: no thread of that name to count
};

inline ThreadCost CostOf(const std::string& name) {
    ThreadCost cost;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return cost;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        if (comm != name) continue;
        ++cost.threads;
        std::string runNs;
        std::getline(std::ifstream(base + "/schedstat"), runNs);
        cost.runNs += std::strtoull(runNs.c_str(), nullptr, 10);
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) cost.wakeUps += std::strtoull(line.c_str() + 24, nullptr, 10);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                cost.preemptions += std::strtoull(line.c_str() + 27, nullptr, 10);
        }
    }
    ::closedir(dir);
    return cost;
}

inline std::vector<ThreadCost> CostsOf(const std::vector<std::string>& names) {
    std::vector<ThreadCost> costs;
    for (const auto& name : names) costs.push_back(CostOf(name));
    return costs;
}

}  // namespace testsupport
