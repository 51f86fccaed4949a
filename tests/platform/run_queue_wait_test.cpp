// A thread's run-queue wait: the time it spent runnable without a CPU, and
// none of the time it slept.
//
// Each figure is judged against the same thread's own clocks over the same
// moments, never against another thread measured earlier: on a busy machine
// every thread, a sleeper too, waits for a CPU by however much the machine
// is busy then.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <thread>

#include "platform/RunQueueWait.h"
#include "support/CpuHogs.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t ThreadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint64_t ElapsedUs(Clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count());
}

struct Spell {
    bool known = false;
    uint64_t waitedUs = 0;  // what RunQueueWait says the thread waited for a CPU
    uint64_t wallUs = 0;
    uint64_t cpuUs = 0;  // what the thread spent on a CPU
    uint64_t offCpuUs() const { return wallUs > cpuUs ? wallUs - cpuUs : 0; }
};

// Runs body on a new thread (set up first by prepare) and measures it.
template <typename Prepare, typename Body>
Spell Measure(Prepare prepare, Body body) {
    Spell spell;
    std::thread([&] {
        prepare();
        platform::RunQueueWait wait;
        uint64_t before = 0;
        uint64_t after = 0;
        spell.known = wait.Read(before);
        const uint64_t cpuBefore = ThreadCpuUs();
        const auto start = Clock::now();
        body();
        spell.wallUs = ElapsedUs(start);
        spell.cpuUs = ThreadCpuUs() - cpuBefore;
        spell.known = spell.known && wait.Read(after) && after >= before;
        spell.waitedUs = after - before;
    }).join();
    return spell;
}

}  // namespace

TEST(RunQueueWait, IsWhatARunnableThreadSpentWithoutACpuBesideBusyOnes) {
    // A thread that never sleeps is off its CPU only while it waits for it,
    // so its wait is its wall time less its CPU time, however busy the rest
    // of the machine is.
    testsupport::CpuHogs hogs(2);
    const Spell spinner = Measure([&] { hogs.PinHere(); },
                                  [] {
                                      const auto end = Clock::now() + std::chrono::milliseconds(300);
                                      while (Clock::now() < end) {
                                      }
                                  });
    if (!spinner.known) GTEST_SKIP() << "this kernel keeps no run-queue statistics";

    const uint64_t offCpu = spinner.offCpuUs();
    EXPECT_GE(offCpu, 100'000u) << "two busy threads on its CPU hardly held back the spinner";
    EXPECT_GE(spinner.waitedUs, offCpu * 6 / 10) << "off its CPU " << offCpu << " us";
    EXPECT_LE(spinner.waitedUs, offCpu * 11 / 10 + 5'000) << "off its CPU " << offCpu << " us";
}

TEST(RunQueueWait, LeavesOutTheTimeTheThreadSleeps) {
    // A sleeper is off its CPU while it sleeps and while, woken, it waits for
    // a CPU; only the second counts. How long a wake-up waits depends on how
    // busy the machine is, so the bound is the sleeper's own off-CPU time
    // less the sleep it asked for.
    constexpr uint64_t kSleptUs = 300'000;
    const Spell sleeper = Measure([] {},
                                  [] {
                                      for (int i = 0; i < 2; ++i)
                                          std::this_thread::sleep_for(std::chrono::microseconds(kSleptUs / 2));
                                  });
    if (!sleeper.known) GTEST_SKIP() << "this kernel keeps no run-queue statistics";

    ASSERT_GE(sleeper.offCpuUs(), kSleptUs);
    EXPECT_LE(sleeper.waitedUs, sleeper.offCpuUs() - kSleptUs + 2'000)
        << "off its CPU " << sleeper.offCpuUs() << " us, of which " << kSleptUs << " us asleep";
}
