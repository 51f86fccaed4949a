#pragma once
// The hello nonces an accepting end has seen, each with its proof time, kept
// while a replay of it could still pass the time window. Bounded: when full,
// the oldest entry makes room and every hello not newer than it is refused
// from then on, so dropping an entry never lets its replay through.
// Safe to use from several threads.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

namespace tunnel::wire {

class ReplayCache {
public:
    // Entries live `lifetimeSeconds` past their proof time.
    ReplayCache(size_t capacity, int64_t lifetimeSeconds);

    // True when the pair is new, and remembers it; false when it was seen
    // before or is not newer than an entry dropped for room.
    bool Admit(int64_t proofTime, uint64_t nonce, int64_t nowSeconds);

    size_t Size() const;

private:
    void Expire(int64_t nowSeconds);

    const size_t capacity_;
    const int64_t lifetime_;
    mutable std::mutex lock_;
    std::set<std::pair<int64_t, uint64_t>> seen_;  // ordered by proof time
    int64_t floor_ = std::numeric_limits<int64_t>::min();
};

}  // namespace tunnel::wire
