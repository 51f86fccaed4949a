#pragma once
// A recursive lock: a thread that holds it may enter it again, as engine
// objects do when a locked operation calls another of their own operations.
#include <mutex>

namespace MTObjects {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() const { mutex_.lock(); }
    void Leave() const { mutex_.unlock(); }
    bool TryEnter() const { return mutex_.try_lock(); }

    // For std::lock_guard and friends.
    void lock() const { Enter(); }
    void unlock() const { Leave(); }
    bool try_lock() const { return TryEnter(); }

private:
    mutable std::recursive_mutex mutex_;
};

// Leaves the section on every exit path.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(const CriticalSection& section) : section_(section) { section_.Enter(); }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    const CriticalSection& section_;
};

}  // namespace MTObjects
