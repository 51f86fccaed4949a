// The thread that makes a library's blocking calls for everyone else: jobs
// run in order, and a job that never returns holds no caller longer than its
// own wait, nor the ones after it at all.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "platform/JobThread.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A job that blocks until released, as a call into a sound server that
// accepted the connection and does not answer. The job holds its own
// copies: it may outlive the test's stack.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    std::shared_ptr<std::promise<void>> enteredPromise = std::make_shared<std::promise<void>>();
    std::future<void> entered = enteredPromise->get_future();
    std::function<void()> Job() {
        return [open = open, entered = enteredPromise] {
            entered->set_value();
            open.wait();
        };
    }
};

}  // namespace

TEST(JobThread, RunsJobsInTheirOrderAndGivesTheWaitingCallerItsResult) {
    JobThread thread("jobs");
    auto order = std::make_shared<std::vector<int>>();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(thread.Post([order, i] { order->push_back(i); }));
    auto result = std::make_shared<int>(0);
    ASSERT_TRUE(thread.Run([order, result] { *result = static_cast<int>(order->size()); }, 5s));
    EXPECT_EQ(*result, 5) << "a waited-for job ran before the jobs posted ahead of it";
    EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4}));

    // A job may hand work to its own thread and wait for it without waiting on itself.
    auto nested = std::make_shared<bool>(false);
    ASSERT_TRUE(thread.Run([&thread, nested] { thread.Run([nested] { *nested = true; }, 5s); }, 5s));
    EXPECT_TRUE(*nested);
    EXPECT_FALSE(thread.OnThread());
}

TEST(JobThread, AJobThatNeverReturnsHoldsNoCallerLongerThanItsWait) {
    Gate gate;
    JobThread thread("jobs");
    ASSERT_TRUE(thread.Post(gate.Job()));
    ASSERT_EQ(gate.entered.wait_for(10s), std::future_status::ready);

    // A caller gives up after its own wait.
    EXPECT_FALSE(thread.Run([] {}, 50ms));
    // Once the job has run longer than a caller would wait, callers are
    // turned away without their job being queued at all.
    std::this_thread::sleep_for(100ms);
    auto turnedAway = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(thread.Run([turnedAway] { *turnedAway = true; }, 50ms));
    // Posting still queues, for what must happen in order once it can.
    auto posted = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(thread.Post([posted] { *posted = true; }));

    gate.opened.set_value();
    auto after = std::make_shared<bool>(false);
    ASSERT_TRUE(thread.Run([after] { *after = true; }, 10s));
    EXPECT_TRUE(*after);
    EXPECT_TRUE(posted->load());
    EXPECT_FALSE(turnedAway->load()) << "the job of a caller that was turned away ran after all";
}

TEST(JobThread, AFullQueueRefusesAndAStuckThreadDoesNotHoldItsOwnerAtItsEnd) {
    Gate gate;
    auto thread = std::make_unique<JobThread>("jobs", 3);
    ASSERT_TRUE(thread->Post(gate.Job()));
    ASSERT_EQ(gate.entered.wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(thread->Post([] {}));
    EXPECT_FALSE(thread->Post([] {})) << "a fourth job queued behind a stuck one";

    // Ending the owner while a job is stuck comes back; the thread follows
    // once its job returns, and runs nothing more.
    auto ending = std::async(std::launch::async, [&] { thread.reset(); });
    EXPECT_EQ(ending.wait_for(30s), std::future_status::ready) << "ending waits for a job that never returns";
    gate.opened.set_value();
    ending.wait();
}

TEST(JobThread, TheTickRunsWhileIdleAndBetweenJobs) {
    JobThread thread("jobs");
    auto ticks = std::make_shared<std::atomic<int>>(0);
    thread.SetTick(10ms, [ticks] { ++*ticks; });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (ticks->load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_GE(ticks->load(), 3) << "no tick while idle";

    // A thread kept busy with jobs still ticks between them.
    const int before = ticks->load();
    for (int i = 0; i < 100 && ticks->load() == before; ++i) {
        for (int j = 0; j < 10; ++j) thread.Post([] { std::this_thread::sleep_for(1ms); });
        thread.Run([] {}, 10s);
    }
    EXPECT_GT(ticks->load(), before) << "no tick while jobs kept coming";
}

// The sound thread gets its watch after it started and may already be
// waiting for work: the tick must not wait for the first job.
TEST(JobThread, ATickSetWhileTheThreadWaitsRunsWithoutAJob) {
    JobThread thread("jobs");
    ASSERT_TRUE(thread.Run([] {}, 10s));
    std::this_thread::sleep_for(50ms);  // let it go back to waiting
    auto ticks = std::make_shared<std::atomic<int>>(0);
    thread.SetTick(10ms, [ticks] { ++*ticks; });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (ticks->load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_GE(ticks->load(), 3) << "the tick waited for a job";
}

// The sound thread watches its streams only while one runs: a job starts the
// tick and another stops it, and a stopped tick runs no more.
TEST(JobThread, ATickStoppedFromAJobRunsNoMoreAndCanBeStartedAgain) {
    JobThread thread("jobs");
    auto ticks = std::make_shared<std::atomic<int>>(0);
    auto tick = [ticks] { ++*ticks; };
    auto waitForTicks = [&](int count) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (ticks->load() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return ticks->load() >= count;
    };
    ASSERT_TRUE(thread.Run([&thread, tick] { thread.SetTick(5ms, tick); }, 10s));
    EXPECT_TRUE(waitForTicks(3)) << "the tick set from a job never ran";
    // Jobs and ticks take turns on the thread: once this job has run, no
    // tick is under way and none comes after.
    ASSERT_TRUE(thread.Run([&thread] { thread.SetTick(5ms, nullptr); }, 10s));
    const int stoppedAt = ticks->load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks->load(), stoppedAt) << "the stopped tick ran on";

    ASSERT_TRUE(thread.Run([&thread, tick] { thread.SetTick(5ms, tick); }, 10s));
    EXPECT_TRUE(waitForTicks(stoppedAt + 3)) << "the tick did not start again";
}
