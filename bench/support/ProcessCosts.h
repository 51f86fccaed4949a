#pragma once
// What the kernel counted for another process's threads, read from /proc:
// each thread's run time and the sleeps it woke from (voluntary context
// switches) and the times it was preempted (involuntary ones). Two samples
// of the same process give its costs over the time between them.
#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/MonotonicClock.h"

namespace benchsupport {

struct ThreadSample {
    std::string name;
    uint64_t runNs = 0;
    uint64_t voluntary = 0;
    uint64_t involuntary = 0;
};

// Every thread of the process, by thread id.
struct ProcessSample {
    pid_t pid = 0;
    uint64_t atUs = 0;
    std::map<int, ThreadSample> threads;
};

inline std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

inline ProcessSample SampleProcess(pid_t pid) {
    ProcessSample sample;
    sample.pid = pid;
    sample.atUs = platform::MonotonicUs();
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(taskDir.c_str());
    if (!dir) return sample;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string base = taskDir + "/" + entry->d_name;
        ThreadSample t;
        t.name = ReadFirstLine(base + "/comm");
        t.runNs = std::strtoull(ReadFirstLine(base + "/schedstat").c_str(), nullptr, 10);
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);) {
            std::istringstream words(line);
            std::string key;
            uint64_t value = 0;
            words >> key >> value;
            if (key == "voluntary_ctxt_switches:") t.voluntary = value;
            if (key == "nonvoluntary_ctxt_switches:") t.involuntary = value;
        }
        sample.threads[std::atoi(entry->d_name)] = t;
    }
    ::closedir(dir);
    return sample;
}

// One thread's costs between two samples, per second of the span.
struct ThreadCosts {
    std::string name;
    double cpuPercent = 0;  // of one core
    double wakeUpsPerSecond = 0;
    double preemptedPerSecond = 0;
};

// The costs of every thread alive at the end (threads that ended during the
// span are not counted; `ended` tells how many).
struct ProcessCosts {
    pid_t pid = 0;  // the main thread's id
    double seconds = 0;
    std::map<int, ThreadCosts> threads;
    int ended = 0;

    // Whole process, or only the threads named `name`, or all but those.
    double Cpu(const std::string& only = "", bool exclude = false) const { return Sum(&ThreadCosts::cpuPercent, only, exclude); }
    double WakeUps(const std::string& only = "", bool exclude = false) const {
        return Sum(&ThreadCosts::wakeUpsPerSecond, only, exclude);
    }

private:
    double Sum(double ThreadCosts::*field, const std::string& only, bool exclude) const {
        double sum = 0;
        for (const auto& [tid, t] : threads)
            if (only.empty() || (t.name == only) != exclude) sum += t.*field;
        return sum;
    }
};

inline ProcessCosts CostsBetween(const ProcessSample& begin, const ProcessSample& end) {
    ProcessCosts costs;
    costs.pid = end.pid;
    costs.seconds = static_cast<double>(end.atUs - begin.atUs) / 1e6;
    if (costs.seconds <= 0) return costs;
    for (const auto& [tid, last] : end.threads) {
        auto found = begin.threads.find(tid);
        const ThreadSample first = found != begin.threads.end() ? found->second : ThreadSample{last.name, 0, 0, 0};
        ThreadCosts& t = costs.threads[tid];
        t.name = last.name;
        t.cpuPercent = 100.0 * static_cast<double>(last.runNs - first.runNs) / 1e9 / costs.seconds;
        t.wakeUpsPerSecond = static_cast<double>(last.voluntary - first.voluntary) / costs.seconds;
        t.preemptedPerSecond = static_cast<double>(last.involuntary - first.involuntary) / costs.seconds;
    }
    for (const auto& [tid, t] : begin.threads) costs.ended += end.threads.count(tid) ? 0 : 1;
    return costs;
}

}  // namespace benchsupport
