#pragma once
// A list of lines filled from several threads, with a generous wait for a
// given count: tests never depend on how fast another thread runs.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class Waiter {
public:
    void Add(std::string line) {
        {
            std::lock_guard guard(lock_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
    // True once at least count lines are there; false after 20 s.
    bool WaitFor(size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> Lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};
