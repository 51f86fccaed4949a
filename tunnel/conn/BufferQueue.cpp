/*
 * Implements the bounded queue with one mutex guarding the deque and the interrupt flag, and one
 * condition variable shared by both kinds of waiter. Producers use push, pushSome or pushAlways,
 * the consumer uses waitPop or waitPopSome, and a producer that finds the queue full blocks in
 * waitForRoom. Every notify is sent after the lock is released, and interrupt makes each wait
 * predicate true.
 */
#include "tunnel/conn/BufferQueue.h"

#include <chrono>

namespace tunnel {

// Waiters wait only for an empty queue to fill or a full one to drain, so
// only those transitions wake anyone: a busy queue costs no wake-ups.
bool BufferQueue::push(MemBufferHolder buffer) {
    bool wasEmpty;
    {
        std::lock_guard guard(lock_);
        if (entries_.size() >= capacity_) return false;
        wasEmpty = entries_.empty();
        entries_.push_back(std::move(buffer));
    }
    if (wasEmpty) changed_.notify_all();
    return true;
}

size_t BufferQueue::pushSome(std::vector<MemBufferHolder>& from, size_t first) {
    size_t taken = 0;
    bool wasEmpty;
    {
        std::lock_guard guard(lock_);
        wasEmpty = entries_.empty();
        while (first + taken < from.size() && entries_.size() < capacity_)
            entries_.push_back(std::move(from[first + taken++]));
    }
    // A batch that lands in an empty queue wakes waiters once; taking nothing changes nothing, so
    // it wakes no one.
    if (wasEmpty && taken > 0) changed_.notify_all();
    return taken;
}

void BufferQueue::pushAlways(MemBufferHolder buffer) {
    {
        std::lock_guard guard(lock_);
        entries_.push_back(std::move(buffer));
    }
    // This always wakes the waiters: the end marker must reach a waiting consumer whatever the
    // queue held.
    changed_.notify_all();
}

bool BufferQueue::popLocked(std::vector<MemBufferHolder>& into, size_t most) {
    // Fullness is taken before popping. With capacity 4 and 4 entries, popping 2 leaves 2, so only
    // the earlier state shows that a producer may be blocked.
    bool wasFull = entries_.size() >= capacity_;
    for (size_t n = 0; n < most && !entries_.empty(); ++n) {
        into.push_back(std::move(entries_.front()));
        entries_.pop_front();
    }
    return wasFull;
}

MemBufferHolder BufferQueue::waitPop(int ms) {
    MemBufferHolder head;
    bool wasFull;
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return !entries_.empty() || interrupted_; });
        // Timed out, or interrupted with nothing queued, it returns the empty holder.
        if (entries_.empty()) return head;
        wasFull = entries_.size() >= capacity_;
        head = std::move(entries_.front());
        entries_.pop_front();
    }
    if (wasFull) changed_.notify_all();
    return head;
}

size_t BufferQueue::waitPopSome(std::vector<MemBufferHolder>& into, size_t most, int ms) {
    size_t before = into.size();
    bool wasFull;
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return !entries_.empty() || interrupted_; });
        wasFull = popLocked(into, most);
    }
    if (wasFull && into.size() > before) changed_.notify_all();
    return into.size() - before;
}

bool BufferQueue::waitForRoom(int ms) {
    std::unique_lock guard(lock_);
    // Interruption alone can end the wait, so room is checked again, and an interrupted full queue
    // gives false.
    return changed_.wait_for(guard, std::chrono::milliseconds(ms),
                             [&] { return entries_.size() < capacity_ || interrupted_; }) &&
           entries_.size() < capacity_;
}

void BufferQueue::interrupt() {
    {
        std::lock_guard guard(lock_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

size_t BufferQueue::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace tunnel
