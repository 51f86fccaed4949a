// An idle pair of tunnel services: the office's service connected to the far
// one on loopback, no call, no SIP. Over the measured stretch the bench reads
// each service's threads from /proc and prints, per service, its wake-ups a
// second (voluntary and involuntary context switches of all its threads) and
// its CPU in % of one core, then each thread's share of the wake-ups.
//
//   bench_tunnel_idle_pair [seconds]   (default 60)
//
// Like the tests, it runs in a network of its own.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/sip/SipTestPeers.h"
#include "tests/support/PrivateTestEnvironment.h"
#include "tests/tunnel/BridgeService.h"

namespace {

struct ThreadFigures {
    std::string name;
    unsigned long long switches = 0;  // voluntary + involuntary
    unsigned long long cpuNs = 0;     // time on a CPU
};

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned long long Field(const std::string& status, const std::string& name) {
    const size_t at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + name.size() + 1, nullptr, 10);
}

// Each thread of the process by its id.
std::map<int, ThreadFigures> Threads(pid_t pid) {
    std::map<int, ThreadFigures> threads;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return threads;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = base + "/" + entry->d_name;
        ThreadFigures f;
        f.name = Read(task + "/comm");
        while (!f.name.empty() && f.name.back() == '\n') f.name.pop_back();
        const std::string status = Read(task + "/status");
        f.switches = Field(status, "voluntary_ctxt_switches") + Field(status, "nonvoluntary_ctxt_switches");
        // The scheduler's own count of the time on a CPU, in ns: clock ticks
        // are too coarse for threads that run a few µs at a time.
        f.cpuNs = std::strtoull(Read(task + "/schedstat").c_str(), nullptr, 10);
        threads[std::atoi(entry->d_name)] = f;
    }
    ::closedir(dir);
    return threads;
}

void Report(const char* label, const std::map<int, ThreadFigures>& before, const std::map<int, ThreadFigures>& after,
            double seconds) {
    unsigned long long switches = 0, cpuNs = 0;
    std::map<int, std::pair<unsigned long long, unsigned long long>> byThread;
    for (const auto& [tid, end] : after) {
        auto start = before.find(tid);
        const unsigned long long s = end.switches - (start == before.end() ? 0 : start->second.switches);
        const unsigned long long t = end.cpuNs - (start == before.end() ? 0 : start->second.cpuNs);
        switches += s;
        cpuNs += t;
        byThread[tid] = {s, t};
    }
    std::printf("%-16s %8.1f wake-ups/s  %6.3f %% of a core  (%zu threads)\n", label,
                static_cast<double>(switches) / seconds, 100.0 * static_cast<double>(cpuNs) / 1e9 / seconds,
                after.size());
    for (const auto& [tid, figures] : byThread)
        if (figures.first)
            std::printf("    thread %-8d %8.1f wake-ups/s  %6.3f %% of a core\n", tid,
                        static_cast<double>(figures.first) / seconds,
                        100.0 * static_cast<double>(figures.second) / 1e9 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::string dir = siptest::MakeTempDir();
    tunneltest::BridgeService far, near;
    far.home = dir + "/far";
    near.home = dir + "/near";
    far.logLevel = near.logLevel = 2;
    if (!tunneltest::StartBridgePair(far, near)) {
        std::fprintf(stderr, "the services did not start\n");
        return 1;
    }
    if (!near.WaitForLog("Connection established to tunnel Office") ||
        !far.WaitForLog("Accepted tunnel request from 127.0.0.1:")) {
        std::fprintf(stderr, "no tunnel between the services\n%s\n%s\n", near.Log().c_str(), far.Log().c_str());
        return 1;
    }
    std::printf("office service pid %d, far service pid %d\n", near.process->Pid(), far.process->Pid());
    std::fflush(stdout);
    // Start-up work (the first interface scans, the hello) is not idling.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto nearBefore = Threads(near.process->Pid());
    const auto farBefore = Threads(far.process->Pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto nearAfter = Threads(near.process->Pid());
    const auto farAfter = Threads(far.process->Pid());
    const double measured = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("an idle pair of tunnel services over %.1f s (keep-alives: a frame every 40 ms each way)\n", measured);
    Report("office service", nearBefore, nearAfter, measured);
    Report("far service", farBefore, farAfter, measured);
    near.Stop();
    far.Stop();
    return 0;
}
