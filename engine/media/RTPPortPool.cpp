/*
 * Keeps one byte per port of the configured range, 1 meaning in use, and hands out the even port
 * of a free pair. Allocate first adopts the asked range, then searches upward from a cursor and
 * wraps once. SetInUse marks pairs, and one mutex guards all the state.
 */
#include "engine/media/RTPPortPool.h"

#include <algorithm>

RTPPortPool& RTPPortPool::Instance() {
    static RTPPortPool pool;
    return pool;
}

void RTPPortPool::SetRange(int first, int count) {
    std::lock_guard guard(lock_);
    SetRangeLocked(first, count);
}

void RTPPortPool::SetRangeLocked(int first, int count) {
    if (count <= 1 || first <= 0 || first >= 65532) return;
    if (first % 2) ++first;
    if (count % 2) --count;
    // Trims the range to end at 65536: first 65000 with count 1000 becomes count 536.
    if (first + count > 65536) count = (65536 - first) & ~1;
    if (first == first_ && count == size_) return;

    std::vector<uint8_t> fresh(static_cast<size_t>(count), 0);
    int cursor = 0;
    if (!map_.empty()) {
        int overlapBegin = std::max(first, first_);
        int overlapEnd = std::min(first + count, first_ + size_);
        if (overlapEnd - overlapBegin > 1) {
            for (int port = overlapBegin; port < overlapEnd; ++port) fresh[port - first] = map_[port - first_];
            // The old cursor moves to the same port in the new map: old first 10000 with cursor 40
            // and new first 10020 give 20. A port outside the range falls back to the lowest free
            // pair.
            cursor = first_ + cursor_ - first;
            if (cursor < 0 || cursor > count) {
                cursor = 0;
                while (cursor + 1 < count && (fresh[cursor] || fresh[cursor + 1])) cursor += 2;
            }
        }
    }
    map_.swap(fresh);
    first_ = first;
    size_ = count;
    cursor_ = cursor;
}

int RTPPortPool::SearchLocked(int from, int to) {
    for (int i = from; i + 1 < size_ && i < to; i += 2) {
        if (!map_[i] && !map_[i + 1]) {
            // The next search starts past this pair, so allocations walk upward and a just-freed
            // pair waits until the cursor wraps.
            cursor_ = i + 2;
            return first_ + i;
        }
    }
    return -1;
}

int RTPPortPool::Allocate(int first, int last) {
    // A range without a single pair has nothing to give; never answer with a
    // port of the previous range.
    if (last - first + 1 < 2) return 0;
    std::lock_guard guard(lock_);
    // An odd first keeps differing here after normalisation, but SetRangeLocked then returns at
    // its equality check without rebuilding.
    if (first != first_ || first_ + size_ != last + 1) SetRangeLocked(first, last - first + 1);
    int start = cursor_;
    int port = SearchLocked(start, size_);
    if (port >= 0) return port;
    // Nothing is free above the cursor, so the search restarts at the bottom and stops where the
    // first search began.
    cursor_ = 0;
    if (start > 0) {
        port = SearchLocked(0, start);
        if (port >= 0) return port;
    }
    return 0;
}

void RTPPortPool::SetInUse(int port, int flag) {
    std::lock_guard guard(lock_);
    int index = port - first_;
    if (index < 0 || index >= size_) return;
    map_[index] = static_cast<uint8_t>(flag ? 1 : 0);
    if (index + 1 < size_) map_[index + 1] = static_cast<uint8_t>(flag ? 1 : 0);
}

int RTPPortPool::FirstPort() const {
    std::lock_guard guard(lock_);
    return first_;
}

int RTPPortPool::Size() const {
    std::lock_guard guard(lock_);
    return size_;
}
