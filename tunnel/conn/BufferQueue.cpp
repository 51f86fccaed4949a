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

void BufferQueue::pushAlways(MemBufferHolder buffer) {
    {
        std::lock_guard guard(lock_);
        entries_.push_back(std::move(buffer));
    }
    changed_.notify_all();
}

MemBufferHolder BufferQueue::pop() {
    MemBufferHolder head;
    bool wasFull;
    {
        std::lock_guard guard(lock_);
        if (entries_.empty()) return head;
        wasFull = entries_.size() >= capacity_;
        head = std::move(entries_.front());
        entries_.pop_front();
    }
    if (wasFull) changed_.notify_all();
    return head;
}

MemBufferHolder BufferQueue::waitPop(int ms) {
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return !entries_.empty() || interrupted_; });
    }
    return pop();
}

bool BufferQueue::waitForRoom(int ms) {
    std::unique_lock guard(lock_);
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
