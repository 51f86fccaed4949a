#pragma once
// A deferred-callback thread: any thread posts a numbered event with an
// argument; the dispatcher's own thread later calls the callback registered
// for that number, one event at a time, in the order posted. A callback may
// post further events; while one runs, later events wait.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CEventDispatcher {
public:
    using Callback = std::function<void(uint32_t argument)>;

    // The events of the softphone.
    enum Event : int {
        EventPresenceChanged = 1,  // end of a presence batch: rebuild the window's lists
        EventPresenceReset = 2,    // clear the presence store
        EventEngineStopped = 3,    // stop the media, SIP and file-player threads, then close the window
    };

    CEventDispatcher();
    // Stops the service and joins its thread before the table goes.
    ~CEventDispatcher();
    CEventDispatcher(const CEventDispatcher&) = delete;
    CEventDispatcher& operator=(const CEventDispatcher&) = delete;

    // Stores the callback for a non-negative event number, growing the table
    // as needed; a later registration replaces an earlier one.
    void Register(int event, Callback callback);
    // Queues the event; the queue's length after the post. Events posted
    // before Start wait for it; after Stop nothing is queued and the result is 0.
    size_t Post(int event, uint32_t argument);
    // False when the thread is running already, the service was stopped, or
    // the system refuses a thread.
    bool Start();
    // Drops queued events and callbacks and ends the thread. Waits for a
    // callback in progress, unless called from that callback.
    void Stop();

    // The number of entries in the callback table (1 before any registration).
    size_t TableSize() const;

private:
    void ThreadBody();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<std::pair<int, uint32_t>> queue_;
    std::vector<Callback> callbacks_;
    std::thread thread_;
};

// The process-wide dispatcher, set by start-up while it exists; null otherwise.
void SetEventDispatcher(CEventDispatcher* dispatcher);
CEventDispatcher* GetEventDispatcher();
// Posts to the process-wide dispatcher; false when there is none.
bool PostDispatcherEvent(int event, uint32_t argument);
