#pragma once
// A locked list of at most 64 waitable objects in insertion order. The bound
// is our own rule, kept from the design this engine grew from: one waiting
// thread serves at most 64 objects, and callers report the 65th as refused.
#include <mutex>
#include <vector>

#include "platform/Waitable.h"

namespace platform {

class HandleList {
public:
    static constexpr size_t kMaxHandles = 64;

    // True when added or already present; false when the list is full.
    bool Add(Waitable* handle);
    // Removes the first equal entry, keeping the order of the rest.
    void Remove(Waitable* handle);
    std::vector<Waitable*> Snapshot() const;
    // Copies into a caller's buffer, reusing its capacity.
    void CopyTo(std::vector<Waitable*>& out) const;
    size_t Count() const;

private:
    mutable std::mutex lock_;
    std::vector<Waitable*> handles_;
};

}  // namespace platform
