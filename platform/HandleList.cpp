/*
 * Keeps waited-on objects as raw pointers in a vector behind one mutex held for each whole method
 * body, so Snapshot and CopyTo give callers copies they can walk while other threads add or
 * remove.
 */
#include "platform/HandleList.h"

#include <algorithm>

namespace platform {

bool HandleList::Add(Waitable* handle) {
    std::lock_guard guard(lock_);
    // A duplicate reports success before the size check, so re-adding works even when the list is
    // full.
    if (std::find(handles_.begin(), handles_.end(), handle) != handles_.end()) return true;
    if (handles_.size() >= kMaxHandles) return false;
    handles_.push_back(handle);
    return true;
}

void HandleList::Remove(Waitable* handle) {
    std::lock_guard guard(lock_);
    auto it = std::find(handles_.begin(), handles_.end(), handle);
    if (it != handles_.end()) handles_.erase(it);
}

std::vector<Waitable*> HandleList::Snapshot() const {
    std::lock_guard guard(lock_);
    return handles_;
}

void HandleList::CopyTo(std::vector<Waitable*>& out) const {
    std::lock_guard guard(lock_);
    out.assign(handles_.begin(), handles_.end());
}

size_t HandleList::Count() const {
    std::lock_guard guard(lock_);
    return handles_.size();
}

}  // namespace platform
