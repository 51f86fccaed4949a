#pragma once
// Threads that spin on one CPU until they are dropped: a busy machine, made
// on purpose, for tests of what waits behind it.
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

class CpuHogs {
public:
    // count spinning threads on the CPU the caller runs on now.
    explicit CpuHogs(int count) {
        CPU_ZERO(&cpu_);
        CPU_SET(sched_getcpu(), &cpu_);
        for (int i = 0; i < count; ++i)
            hogs_.emplace_back([this] {
                PinHere();
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~CpuHogs() {
        stop_ = true;
        for (std::thread& hog : hogs_) hog.join();
    }
    CpuHogs(const CpuHogs&) = delete;
    CpuHogs& operator=(const CpuHogs&) = delete;

    // The CPU they spin on, for a thread the test puts beside them.
    const cpu_set_t& Cpu() const { return cpu_; }
    // Puts the calling thread on that CPU.
    void PinHere() const { sched_setaffinity(0, sizeof cpu_, &cpu_); }

private:
    cpu_set_t cpu_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> hogs_;
};

}  // namespace testsupport
