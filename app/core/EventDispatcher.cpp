/*
 * Implements the deferred-callback service. Posters append (event, argument) pairs to a queue
 * under one mutex, and the single thread started by Start takes them in order, finds the callback
 * by event number and runs it with the mutex released. Stop marks the service as stopping,
 * discards the queue and the callback table, and wakes the thread, which then exits without
 * running anything more. A process-wide atomic pointer lets other code post to the dispatcher
 * without holding the object.
 */
#include "app/core/EventDispatcher.h"

#include <atomic>
#include <exception>

#include "platform/AltSignalStack.h"
#include "platform/Log.h"
#include "platform/Thread.h"

// Entry 0 exists from the start with no callback, so TableSize() is 1 before any registration.
CEventDispatcher::CEventDispatcher() : callbacks_(1) {}

CEventDispatcher::~CEventDispatcher() {
    Stop();
    // Stop called from a callback left the thread to finish on its own.
    if (thread_.joinable()) {
        // Joining its own thread would throw std::system_error, so a dispatcher destroyed from its
        // own callback detaches the thread instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void CEventDispatcher::Register(int event, Callback callback) {
    if (event < 0) return;
    std::lock_guard guard(lock_);
    if (stopping_) return;
    // Example: registering event 3 on a fresh table grows it from 1 to 4 entries, and entries 1
    // and 2 stay empty until they are registered.
    if (static_cast<size_t>(event) >= callbacks_.size()) callbacks_.resize(static_cast<size_t>(event) + 1);
    callbacks_[static_cast<size_t>(event)] = std::move(callback);
}

size_t CEventDispatcher::Post(int event, uint32_t argument) {
    // Woken under the lock, so Stop cannot finish and let the dispatcher go
    // while this poster still touches it.
    std::lock_guard guard(lock_);
    if (stopping_) return 0;
    queue_.emplace_back(event, argument);
    wake_.notify_one();
    return queue_.size();
}

bool CEventDispatcher::Start() {
    std::lock_guard guard(lock_);
    if (stopping_ || thread_.joinable()) return false;
    try {
        thread_ = std::thread([this] {
            // Constructed before ThreadBody and destroyed after it, so it spans every callback run
            // on this thread.
            platform::AltSignalStack crashStack;
            ThreadBody();
        });
    } catch (const std::exception& e) {
        platform::Log(1, "CEventDispatcher::Start() - no thread: %s\n", e.what());
        return false;
    }
    return true;
}

void CEventDispatcher::Stop() {
    std::vector<Callback> dropped;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        queue_.clear();
        // Destroyed outside the lock: a callback's captures may post or stop.
        dropped.swap(callbacks_);
        wake_.notify_all();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

size_t CEventDispatcher::TableSize() const {
    std::lock_guard guard(lock_);
    return callbacks_.size();
}

void CEventDispatcher::ThreadBody() {
    platform::SetCurrentThreadName("Dispatcher");
    std::unique_lock guard(lock_);
    while (true) {
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        // Tested before the queue is read, so a stop wins over events still waiting.
        if (stopping_) return;
        auto [event, argument] = queue_.front();
        queue_.pop_front();
        Callback callback;
        // The callback is copied out under the lock, so a Register or Stop that replaces the table
        // entry cannot destroy the function while it runs. Events that have no callback are
        // dropped silently.
        if (event >= 0 && static_cast<size_t>(event) < callbacks_.size()) callback = callbacks_[static_cast<size_t>(event)];
        if (!callback) continue;
        guard.unlock();
        try {
            callback(argument);
        } catch (const std::exception& e) {
            platform::Log(1, "CEventDispatcher - event %d failed: %s\n", event, e.what());
        } catch (...) {
            platform::Log(1, "CEventDispatcher - event %d failed\n", event);
        }
        // The copy and its captures are released before the lock is taken again.
        callback = nullptr;
        guard.lock();
    }
}

namespace {
std::atomic<CEventDispatcher*> g_dispatcher{nullptr};
}

void SetEventDispatcher(CEventDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }

CEventDispatcher* GetEventDispatcher() { return g_dispatcher.load(); }

bool PostDispatcherEvent(int event, uint32_t argument) {
    CEventDispatcher* dispatcher = g_dispatcher.load();
    // Post returns 0 after Stop, so this also gives false for a stopped dispatcher.
    return dispatcher && dispatcher->Post(event, argument) > 0;
}
