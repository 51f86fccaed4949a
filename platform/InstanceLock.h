#pragma once
// A per-user "one instance runs" lock: a write lock on a file, held for as
// long as the owning object lives. The kernel drops it when the process ends
// however it ends, so a crashed instance never leaves a stale lock behind.
#include <string>

namespace platform {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on path (created 0600 when missing) without waiting.
    // False when another holder has it or the file cannot be opened.
    bool TryAcquire(const std::string& path);
    void Release();
    bool Held() const { return fd_ >= 0; }

    // Whether some other open of path holds the lock; asks without taking it.
    static bool IsHeldElsewhere(const std::string& path);

private:
    int fd_ = -1;
};

}  // namespace platform
