// A thread's run-queue wait: it grows while the thread is runnable and a CPU
// is busy with others, and hardly while the thread sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/RunQueueWait.h"
#include "support/CpuHogs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs body on a new thread and returns how long that thread waited for a CPU.
template <typename Body>
uint64_t WaitedWhile(Body body, bool& known) {
    uint64_t waited = 0;
    std::thread([&] {
        platform::RunQueueWait wait;
        uint64_t before = 0;
        uint64_t after = 0;
        known = wait.Read(before);
        body();
        known = known && wait.Read(after) && after >= before;
        waited = after - before;
    }).join();
    return waited;
}

}  // namespace

TEST(RunQueueWait, GrowsForAThreadSharingItsCpuWithBusyOnesAndNotForASleeper) {
    bool known = false;
    const uint64_t sleeper = WaitedWhile(
        [] {
            for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        known);
    if (!known) GTEST_SKIP() << "this kernel keeps no run-queue statistics";

    uint64_t sharer = 0;
    {
        testsupport::CpuHogs hogs(2);
        sharer = WaitedWhile(
            [&] {
                hogs.PinHere();
                const auto end = Clock::now() + std::chrono::milliseconds(300);
                while (Clock::now() < end) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    const auto spin = Clock::now() + std::chrono::milliseconds(1);
                    while (Clock::now() < spin) {
                    }
                }
            },
            known);
    }
    ASSERT_TRUE(known);
    EXPECT_GE(sharer, 50'000u) << "a thread sharing a CPU with two busy ones hardly waited";
    EXPECT_GT(sharer, 4 * sleeper) << "sleeper " << sleeper << " us";
}
