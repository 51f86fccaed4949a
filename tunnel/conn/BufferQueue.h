#pragma once
// A bounded FIFO of buffers between one producer side and one consuming
// thread. A full queue refuses more rather than growing: a peer that stops
// reading must not turn into unbounded memory.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "tunnel/conn/IMemBuffer.h"

namespace tunnel {

class BufferQueue {
public:
    explicit BufferQueue(size_t capacity) : capacity_(capacity) {}

    // False (and the buffer not taken) when the queue is full.
    bool push(MemBufferHolder buffer);
    // Takes buffers from `from`, in order, while there is room; returns how
    // many were taken (they are moved out of `from`).
    size_t pushSome(std::vector<MemBufferHolder>& from, size_t first);
    // Appends even past the capacity; for the one end marker.
    void pushAlways(MemBufferHolder buffer);
    // Waits up to ms for an entry (or until interrupted) and pops it.
    MemBufferHolder waitPop(int ms);
    // Waits up to ms for an entry (or until interrupted), then moves up to
    // `most` entries from the head onto the end of `into`; returns how many.
    size_t waitPopSome(std::vector<MemBufferHolder>& into, size_t most, int ms);
    // Waits up to ms for room; true when there is room.
    bool waitForRoom(int ms);
    // Wakes every waiter now and from now on.
    void interrupt();
    size_t size() const;

private:
    // With the lock held: moves up to `most` entries into `into`; true when
    // the queue was full before, so that a producer waiting for room wakes.
    bool popLocked(std::vector<MemBufferHolder>& into, size_t most);

    const size_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<MemBufferHolder> entries_;
    bool interrupted_ = false;
};

}  // namespace tunnel
