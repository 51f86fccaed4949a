/*
 * Names, schedules, starts and joins threads on Linux. The real-time helpers move a thread between
 * SCHED_FIFO at one fixed priority and SCHED_OTHER, and treat FIFO or RR as already real-time.
 * Thread owns one std::thread and joins it on destruction.
 */
#include "platform/Thread.h"

#include "platform/AltSignalStack.h"

#include <pthread.h>
#include <sched.h>

#include <system_error>

namespace platform {

void SetCurrentThreadName(const std::string& name) {
    // Linux thread names hold 15 characters plus the terminator, so longer names are cut.
    std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

namespace {
// Low among real-time threads: below the sound server's own.
constexpr int kRealtimePriority = 5;
}  // namespace

bool ThreadRunsRealtime(pid_t threadId) {
    const int policy = sched_getscheduler(threadId);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

bool RaiseThreadToRealtime(pid_t threadId) {
    // A thread that is already real-time keeps whatever priority it has.
    if (ThreadRunsRealtime(threadId)) return true;
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    return sched_setscheduler(threadId, SCHED_FIFO, &param) == 0;
}

bool LowerThreadFromRealtime(pid_t threadId) {
    if (!ThreadRunsRealtime(threadId)) return true;
    sched_param param{};
    return sched_setscheduler(threadId, SCHED_OTHER, &param) == 0;
}

Thread::~Thread() { Join(); }

bool Thread::Start(const std::string& name, std::function<void()> body) {
    // A Thread still holding a joinable thread refuses a second start. std::thread reports a
    // failed launch by throwing system_error.
    if (thread_.joinable()) return false;
    try {
        thread_ = std::thread([name, body = std::move(body)] {
            SetCurrentThreadName(name);
            AltSignalStack crashStack;
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool Thread::Join() {
    if (!thread_.joinable()) return false;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // a thread cannot join itself; let it end on its own
        return true;
    }
    thread_.join();
    return true;
}

}  // namespace platform
