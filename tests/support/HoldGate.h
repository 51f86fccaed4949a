#pragma once
// A point in another thread's work where a test holds that thread, as a slow
// disk or a long step would: each thread that comes to the gate is counted
// and, while the gate is held, waits in it until it is released.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class HoldGate {
public:
    // Called by the thread to be held.
    void Pass() {
        std::unique_lock guard(lock_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !held_; });
    }
    void Hold() {
        std::lock_guard guard(lock_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard guard(lock_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Until `count` threads have come to the gate, held or not.
    bool WaitForArrived(int count, std::chrono::milliseconds patience) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, patience, [&] { return arrived_ >= count; });
    }
    int Arrived() {
        std::lock_guard guard(lock_);
        return arrived_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    int arrived_ = 0;
};

}  // namespace testsupport
