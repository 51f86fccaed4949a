/*
 * Checks the platform's waiting primitives: Event in both reset modes, a periodic WaitableTimer,
 * WaitForAny over a list of them, the 64-entry HandleList, the joinable Thread, and the epoll
 * inspection helpers. WaitForAny takes waitables by pointer. It returns the index of the one
 * signalled, -1 on timeout and -2 for an empty list. The epoll tests build real eventfd, epoll and
 * pipe descriptors and close each one themselves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/EpollWatcher.h"
#include "platform/HandleList.h"
#include "platform/MonotonicClock.h"
#include "platform/Thread.h"
#include "platform/Waitable.h"

using namespace platform;

TEST(Event, AutoResetWakesOneWaitThenClears) {
    // The first flag chooses manual reset and the second the initial state. Both are false here,
    // so the event starts clear and clears again after each successful wait.
    Event event(false, false);
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();  // a second Set before the wake-up is not a second wake-up
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event event(true, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    // Only Reset clears a manual-reset event; waits leave it set.
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, WakesAWaiterOnAnotherThread) {
    Event event;
    std::atomic<bool> woke{false};
    Thread waiter;
    ASSERT_TRUE(waiter.Start("waiter", [&] { woke = event.Wait(5000); }));
    // Gives the waiter time to block first, though an auto-reset Set made before the wait would
    // still be caught.
    SleepMs(20);
    event.Set();
    waiter.Join();
    EXPECT_TRUE(woke);
}

TEST(WaitableTimer, PeriodicExpiriesAndCancel) {
    WaitableTimer timer;
    // Each of five waits must see an expiry within 100 ms, and after Cancel none may come within
    // 30 ms.
    ASSERT_TRUE(timer.Start(1, 5));
    std::vector<Waitable*> one{&timer};
    int fired = 0;
    for (int i = 0; i < 5; ++i) fired += WaitForAny(one, 100) == 0;
    EXPECT_EQ(fired, 5);
    timer.Cancel();
    EXPECT_EQ(WaitForAny(one, 30), -1);
}

TEST(WaitForAny, ReportsTheSignalledObjectTimeoutAndEmptyList) {
    Event a, b;
    std::vector<Waitable*> both{&a, &b};
    EXPECT_EQ(WaitForAny(both, 0), -1);
    b.Set();
    // Index 1 is b's place in the list.
    EXPECT_EQ(WaitForAny(both, 0), 1);
    EXPECT_EQ(WaitForAny(both, 0), -1) << "the auto-reset signal was consumed";
    EXPECT_EQ(WaitForAny({}, 0), -2);
}

TEST(HandleList, KeepsOrderRefusesThe65thAndAcceptsAfterARemove) {
    std::vector<std::unique_ptr<Event>> events;
    HandleList list;
    for (int i = 0; i < 65; ++i) events.push_back(std::make_unique<Event>());
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(list.Add(events[i].get()));
    // A duplicate Add returns true without taking a slot, so the count stays at 64.
    EXPECT_TRUE(list.Add(events[3].get())) << "already present counts as added";
    EXPECT_EQ(list.Count(), 64u);
    EXPECT_FALSE(list.Add(events[64].get()));
    list.Remove(events[10].get());
    auto snapshot = list.Snapshot();
    ASSERT_EQ(snapshot.size(), 63u);
    EXPECT_EQ(snapshot[9], events[9].get());
    EXPECT_EQ(snapshot[10], events[11].get()) << "the gap closes, order kept";
    // Removing an entry frees a slot, and the new entry goes at the end.
    EXPECT_TRUE(list.Add(events[64].get()));
    EXPECT_EQ(list.Snapshot().back(), events[64].get());
}

TEST(Thread, RunsNamedAndJoins) {
    Thread thread;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(thread.Start("named worker", [&] { ran = true; }));
    // Start fails while this object still holds a started thread; Join succeeds once, then fails
    // because nothing is left to join.
    EXPECT_FALSE(thread.Start("again", [] {})) << "one thread at a time";
    EXPECT_TRUE(thread.Join());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread.Join());
}

namespace {

// A descriptor handed to another's epoll set names that set.
TEST(EpollWatcher, FindsTheSetWatchingADescriptor) {
    int watched = ::eventfd(0, EFD_CLOEXEC);
    int loose = ::eventfd(0, EFD_CLOEXEC);
    int set = ::epoll_create1(EPOLL_CLOEXEC);
    int other = ::epoll_create1(EPOLL_CLOEXEC);
    ASSERT_TRUE(watched >= 0 && loose >= 0 && set >= 0 && other >= 0);
    epoll_event event{};
    event.events = EPOLLIN;
    ASSERT_EQ(::epoll_ctl(set, EPOLL_CTL_ADD, watched, &event), 0);
    // Returns the epoll descriptor that watches it, or -1 when no set does, when the descriptor is
    // invalid, or when more than one set watches it.
    EXPECT_EQ(platform::FindEpollWatching(watched), set);
    EXPECT_EQ(platform::FindEpollWatching(loose), -1);
    EXPECT_EQ(platform::FindEpollWatching(-1), -1);
    // Two sets watching it: neither can be told to be the one meant.
    ASSERT_EQ(::epoll_ctl(other, EPOLL_CTL_ADD, watched, &event), 0);
    EXPECT_EQ(platform::FindEpollWatching(watched), -1);
    for (int fd : {watched, loose, set, other}) ::close(fd);
}

// What a set was last told to wait for on each descriptor: one whose
// reading its owner stopped no longer asks for EPOLLIN.
TEST(EpollWatcher, ListsWhatASetWaitsForOnEachDescriptor) {
    int reading = ::eventfd(0, EFD_CLOEXEC);
    int stopped = ::eventfd(0, EFD_CLOEXEC);
    int set = ::epoll_create1(EPOLL_CLOEXEC);
    ASSERT_TRUE(reading >= 0 && stopped >= 0 && set >= 0);
    epoll_event event{};
    event.events = EPOLLIN;
    ASSERT_EQ(::epoll_ctl(set, EPOLL_CTL_ADD, reading, &event), 0);
    ASSERT_EQ(::epoll_ctl(set, EPOLL_CTL_ADD, stopped, &event), 0);
    // Modifying the interest to no events keeps the descriptor in the set but drops its EPOLLIN.
    event.events = 0;
    ASSERT_EQ(::epoll_ctl(set, EPOLL_CTL_MOD, stopped, &event), 0);
    std::vector<platform::EpollInterest> list = platform::EpollInterestList(set);
    // Sorted by descriptor so the checks below do not depend on the order of the list.
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.fd < b.fd; });
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[reading < stopped ? 0 : 1].fd, reading);
    // The kernel adds EPOLLERR and EPOLLHUP to whatever it was told.
    EXPECT_NE(list[reading < stopped ? 0 : 1].events & EPOLLIN, 0u);
    EXPECT_EQ(list[reading < stopped ? 1 : 0].events & EPOLLIN, 0u);
    EXPECT_NE(list[reading < stopped ? 1 : 0].events & EPOLLHUP, 0u);
    EXPECT_TRUE(platform::EpollInterestList(reading).empty()) << "no epoll set";
    for (int fd : {reading, stopped, set}) ::close(fd);
}

TEST(EpollWatcher, TellsWhetherADescriptorCanBeWaitedOn) {
    int set = ::epoll_create1(EPOLL_CLOEXEC);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);  // a write end with no reader is in error
    EXPECT_TRUE(platform::CanWaitOn(set));
    // An epoll descriptor can be waited on; a pipe write end whose read end is closed cannot, and
    // neither can a closed descriptor.
    EXPECT_FALSE(platform::CanWaitOn(ends[1]));
    ::close(set);
    EXPECT_FALSE(platform::CanWaitOn(set)) << "closed";
    ::close(ends[1]);
}

}  // namespace
