/*
 * Keeps the bounded replay set behind one lock. Admit expires old entries, refuses a pair at or
 * below the floor or already present, and on overflow drops the oldest entry and raises the floor
 * to its proof time.
 */
#include "tunnel/wire/ReplayCache.h"

#include <algorithm>

namespace tunnel::wire {

ReplayCache::ReplayCache(size_t capacity, int64_t lifetimeSeconds)
    : capacity_(std::max<size_t>(1, capacity)), lifetime_(std::max<int64_t>(0, lifetimeSeconds)) {}

// Erases from the front of the time-ordered set. An entry stays while proof time plus lifetime is
// not below now: with lifetime 30, time 100 lasts until now reaches 131. It runs only inside
// Admit, under its lock.
void ReplayCache::Expire(int64_t nowSeconds) {
    while (!seen_.empty() && seen_.begin()->first + lifetime_ < nowSeconds) seen_.erase(seen_.begin());
}

bool ReplayCache::Admit(int64_t proofTime, uint64_t nonce, int64_t nowSeconds) {
    std::lock_guard<std::mutex> guard(lock_);
    Expire(nowSeconds);
    if (proofTime <= floor_) return false;
    if (!seen_.emplace(proofTime, nonce).second) return false;
    if (seen_.size() > capacity_) {
        floor_ = std::max(floor_, seen_.begin()->first);
        seen_.erase(seen_.begin());
        // The new entry itself may have been the oldest.
        if (proofTime <= floor_) return false;
    }
    return true;
}

size_t ReplayCache::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_.size();
}

}  // namespace tunnel::wire
