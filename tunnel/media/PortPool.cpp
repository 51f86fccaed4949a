/*
 * Keeps track of which even/odd port pairs in one range are taken, using one byte per port. A
 * recursive mutex guards the state, so allocate can call resize while it already holds the lock.
 * allocate searches from a rotating cursor and wraps around once. setUsed marks or frees a pair by
 * its even port. resize carries the marks of overlapping ports over into a new range.
 */
#include "tunnel/media/PortPool.h"

#include <algorithm>

namespace tunnel {

PortPool& PortPool::instance() {
    static PortPool pool;
    return pool;
}

void PortPool::resize(int first, int count) {
    std::lock_guard guard(lock_);
    // The call is ignored if the range has fewer than two ports, or if its first port is 0 or at
    // least 0xFFFC.
    if (count < 2 || first <= 0 || first >= 0xFFFC) return;
    // Rounds the start up to even and the count down to even: resize(10001, 501) gives a range of
    // 500 ports starting at 10002.
    const int newFirst = first + (first & 1);
    const int newSize = count - (count & 1);
    if (newSize == size_ && first == first_) return;
    std::vector<uint8_t> usage(static_cast<size_t>(newSize), 0);
    int cursor = 0;
    if (!usage_.empty()) {
        const int from = std::max(first_, newFirst);
        const int to = std::min(first_ + size_ - 1, newFirst + newSize - 1);
        if (to - from + 1 > 1) {
            std::copy(usage_.begin() + (from - first_), usage_.begin() + (to - first_ + 1),
                      usage.begin() + (from - newFirst));
            // Shifts the cursor so that it points at the same port number in the new range.
            cursor = cursor_ + first_ - newFirst;
            if (cursor < 0 || cursor > newSize) {
                cursor = 0;
                while (cursor < newSize && (usage[cursor] || usage[cursor + 1])) cursor += 2;
            }
        }
    }
    usage_ = std::move(usage);
    size_ = newSize;
    first_ = newFirst;
    cursor_ = cursor;
}

int PortPool::findFrom(int from, int to) const {
    // Only whole pairs are checked. With size_ 500 and from 498, only ports 498 and 499 are looked
    // at.
    for (int offset = from; offset + 1 < to + 1 && offset + 1 < size_; offset += 2)
        if (!usage_[offset] && !usage_[offset + 1]) return offset;
    return -1;
}

int PortPool::allocate(int first, int last) {
    std::lock_guard guard(lock_);
    if (first_ != first || size_ != last - first + 1) resize(first, last - first + 1);
    if (usage_.empty()) return 0;
    const int start = cursor_;
    int found = findFrom(start, size_);
    if (found < 0 && start != 0) found = findFrom(0, start);
    if (found < 0) return 0;
    // The pair found is not marked, but the cursor moves past it. If the caller fails to bind it,
    // the pair stays free and the next call tries a different one.
    cursor_ = found + 2;
    return first_ + found;
}

void PortPool::setUsed(int port, bool used) {
    std::lock_guard guard(lock_);
    // Odd ports and ports outside the range are ignored, so freeing an RTCP port has no effect.
    if ((port & 1) || usage_.empty() || port < first_ || port >= first_ + size_) return;
    usage_[port - first_] = usage_[port - first_ + 1] = used ? 1 : 0;
}

int PortPool::usedPairs() const {
    std::lock_guard guard(lock_);
    int used = 0;
    // Only the even slot of each pair is counted.
    for (int offset = 0; offset + 1 < size_; offset += 2) used += usage_[offset] ? 1 : 0;
    return used;
}

}  // namespace tunnel
