#pragma once
// How long the calling thread has waited, runnable, for a CPU: the kernel's
// per-thread scheduler statistics. A thread woken late for want of a CPU has
// this grow by about its lateness; one woken late because the whole machine
// paused (a virtual machine's host, a timer interrupt delivered late) has it
// not grow, and no priority would have helped it.
#include <cstdint>

namespace platform {

class RunQueueWait {
public:
    RunQueueWait();  // on the thread whose waits it reads
    ~RunQueueWait();
    RunQueueWait(const RunQueueWait&) = delete;
    RunQueueWait& operator=(const RunQueueWait&) = delete;

    // The thread's total wait so far, in µs; false where the kernel keeps no
    // such statistics.
    bool Read(uint64_t& waitedUs);

private:
    int fd_ = -1;
};

}  // namespace platform
