/*
 * Tests for CEventDispatcher, which delivers posted events to the callbacks registered by event
 * number, on a thread of its own that runs between Start and Stop. Post returns an increasing
 * count while events are accepted and 0 once stopping has begun. Events posted before Start are
 * queued and delivered after it. Each test collects deliveries in a Waiter, so the results do not
 * depend on thread timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Waiter.h"
#include "app/core/EventDispatcher.h"

namespace {

using Lines = std::vector<std::string>;

// The callback keeps a reference to the waiter. Each test therefore declares its Waiter before the
// dispatcher, so the dispatcher is destroyed, and its thread ended, first.
CEventDispatcher::Callback RecordAs(Waiter& waiter, const std::string& name) {
    return [&waiter, name](uint32_t argument) { waiter.Add(name + " " + std::to_string(argument)); };
}

TEST(EventDispatcher, DeliversEachEventOnceInPostingOrderIncludingThosePostedBeforeStart) {
    Waiter delivered;
    CEventDispatcher dispatcher;
    dispatcher.Register(1, RecordAs(delivered, "one"));
    dispatcher.Register(3, RecordAs(delivered, "three"));
    // Post counts accepted events from 1. A second Start is refused while the first run is active.
    EXPECT_EQ(dispatcher.Post(1, 10), 1u);
    EXPECT_EQ(dispatcher.Post(1, 11), 2u);
    EXPECT_EQ(dispatcher.Post(3, 12), 3u);
    ASSERT_TRUE(dispatcher.Start());
    EXPECT_FALSE(dispatcher.Start());
    dispatcher.Post(1, 13);
    ASSERT_TRUE(delivered.WaitFor(4));
    dispatcher.Stop();
    EXPECT_EQ(delivered.Lines(), (Lines{"one 10", "one 11", "three 12", "one 13"}));
}

TEST(EventDispatcher, TableGrowsToTheEventNumberAndUnknownEventsAreDropped) {
    Waiter delivered;
    CEventDispatcher dispatcher;
    // The table starts with one slot and grows to the highest registered number plus one:
    // registering 3 gives 4 slots, and 7 gives 8. Registering -1 changes nothing, and registering
    // 2 again replaces its callback. Posts to 5, 0, -1 and 100 find no callback and are dropped.
    EXPECT_EQ(dispatcher.TableSize(), 1u);
    dispatcher.Register(1, RecordAs(delivered, "one"));
    dispatcher.Register(2, RecordAs(delivered, "two"));
    dispatcher.Register(3, RecordAs(delivered, "three"));
    EXPECT_EQ(dispatcher.TableSize(), 4u);
    dispatcher.Register(7, RecordAs(delivered, "seven"));
    dispatcher.Register(-1, RecordAs(delivered, "negative"));
    EXPECT_EQ(dispatcher.TableSize(), 8u);
    dispatcher.Register(2, RecordAs(delivered, "two again"));
    ASSERT_TRUE(dispatcher.Start());
    for (int event : {5, 0, -1, 100, 2, 7}) dispatcher.Post(event, 1);
    ASSERT_TRUE(delivered.WaitFor(2));
    dispatcher.Stop();
    EXPECT_EQ(delivered.Lines(), (Lines{"two again 1", "seven 1"}));
}

TEST(EventDispatcher, CallbackMayPostAndStopDuringItsOwnRun) {
    Waiter delivered;
    auto dispatcher = std::make_unique<CEventDispatcher>();
    CEventDispatcher* self = dispatcher.get();
    // The callback posts the next event and then, from the dispatcher's own thread, stops the
    // dispatcher. It must still return normally, and Post must then give 0.
    dispatcher->Register(1, [&, self](uint32_t) {
        delivered.Add("one");
        self->Post(2, 0);
    });
    dispatcher->Register(2, [&, self](uint32_t) {
        delivered.Add("two");
        self->Stop();
        delivered.Add("stopped");
    });
    ASSERT_TRUE(dispatcher->Start());
    dispatcher->Post(1, 0);
    ASSERT_TRUE(delivered.WaitFor(3));
    EXPECT_EQ(dispatcher->Post(1, 0), 0u);
    dispatcher.reset();  // joins the thread the callback stopped
    EXPECT_EQ(delivered.Lines(), (Lines{"one", "two", "stopped"}));
}

TEST(EventDispatcher, StopWaitsForTheRunningCallbackAndDropsWhatIsQueued) {
    Waiter delivered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    CEventDispatcher dispatcher;
    // This callback blocks until the promise is set, so Stop is caught while a callback is
    // running.
    dispatcher.Register(1, [&](uint32_t) {
        delivered.Add("entered");
        released.wait();
        finished = true;
    });
    dispatcher.Register(2, RecordAs(delivered, "queued"));
    ASSERT_TRUE(dispatcher.Start());
    dispatcher.Post(1, 0);
    ASSERT_TRUE(delivered.WaitFor(1));
    dispatcher.Post(2, 0);

    std::atomic<bool> stopReturned{false};
    std::thread stopper([&] {
        dispatcher.Stop();
        stopReturned = true;
    });
    // Stop has begun once the dispatcher takes no more events (however long
    // a busy machine takes to run the stopper); it cannot return while the
    // callback still runs.
    while (dispatcher.Post(3, 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(stopReturned.load());
    release.set_value();
    stopper.join();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(delivered.Lines(), (Lines{"entered"}));
    // Once stopped, a dispatcher cannot be started again.
    EXPECT_FALSE(dispatcher.Start());
}

TEST(EventDispatcher, ProcessWideDispatcherIsReachedOnlyWhileSet) {
    // PostDispatcherEvent reports false while no process-wide dispatcher is set, and posts to
    // whichever one is set.
    EXPECT_FALSE(PostDispatcherEvent(1, 0));
    CEventDispatcher dispatcher;
    SetEventDispatcher(&dispatcher);
    EXPECT_TRUE(PostDispatcherEvent(1, 0));
    SetEventDispatcher(nullptr);
    EXPECT_FALSE(PostDispatcherEvent(1, 0));
}

}  // namespace
