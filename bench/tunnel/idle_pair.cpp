// An idle pair of tunnel services: the office's service connected to the far
// one on loopback, no call, no SIP. Over the measured stretch the bench reads
// each service's threads from /proc and prints, per service, its wake-ups a
// second (voluntary and involuntary context switches of all its threads) and
// its CPU in % of one core, then each thread's share of the wake-ups.
//
//   bench_tunnel_idle_pair [seconds]   (default 60)
//
// Like the tests, it runs in a network of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/support/ProcessCosts.h"
#include "bench/support/QuietServicePair.h"
#include "tests/support/PrivateTestEnvironment.h"
#include "tests/tunnel/BridgeService.h"

namespace {

// Every context switch, preemptions included, as this bench has always
// counted them: its figures stay comparable with earlier runs.
double WakeUps(const benchsupport::ThreadCosts& t) { return t.wakeUpsPerSecond + t.preemptedPerSecond; }

void Report(const char* label, const benchsupport::ProcessCosts& costs) {
    double wakeUps = 0;
    for (const auto& [tid, t] : costs.threads) wakeUps += WakeUps(t);
    std::printf("%-16s %8.1f wake-ups/s  %6.3f %% of a core  (%zu threads)\n", label, wakeUps, costs.Cpu(),
                costs.threads.size());
    for (const auto& [tid, t] : costs.threads)
        if (WakeUps(t) > 0)
            std::printf("    thread %-8d %8.1f wake-ups/s  %6.3f %% of a core\n", tid, WakeUps(t), t.cpuPercent);
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    benchsupport::QuietServicePair services;
    tunneltest::BridgeService &far = services.far, &near = services.near;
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
    const auto nearBefore = benchsupport::SampleProcess(near.process->Pid());
    const auto farBefore = benchsupport::SampleProcess(far.process->Pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto nearCosts = benchsupport::CostsBetween(nearBefore, benchsupport::SampleProcess(near.process->Pid()));
    const auto farCosts = benchsupport::CostsBetween(farBefore, benchsupport::SampleProcess(far.process->Pid()));
    std::printf("an idle pair of tunnel services over %.1f s (keep-alives: a frame every 40 ms each way)\n",
                nearCosts.seconds);
    Report("office service", nearCosts);
    Report("far service", farCosts);
    return 0;
}
