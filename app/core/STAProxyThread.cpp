/*
 * Runs the job on a thread of its own, logs the message of a job that throws, posts the window's
 * restart notice, and then sets done under the lock. WaitDone and IsDone read done under that same
 * lock.
 */
#include "app/core/STAProxyThread.h"

#include <exception>

#include "app/core/IWindowServices.h"
#include "platform/AltSignalStack.h"
#include "platform/Log.h"
#include "platform/Thread.h"

CSTAProxyThread::~CSTAProxyThread() {
    // The lambda uses this, so the thread must end before the members it touches are destroyed.
    if (thread_.joinable()) thread_.join();
}

bool CSTAProxyThread::Start() {
    std::lock_guard guard(lock_);
    if (thread_.joinable()) return false;
    try {
        thread_ = std::thread([this] {
            platform::SetCurrentThreadName("JobThread");
            platform::AltSignalStack crashStack;
            try {
                Run();
            } catch (const std::exception& e) {
                platform::Log(1, "CSTAProxyThread - job failed: %s\n", e.what());
            }
            // This is reached whether Run returned or threw. When no window is registered, no
            // notice is posted and the job still becomes done.
            if (IWindowServices* window = GetWindowServices()) window->PostRestartNotice();
            {
                std::lock_guard inner(lock_);
                done_ = true;
            }
            // Wakes every WaitDone caller blocked without a pump.
            doneChanged_.notify_all();
        });
    } catch (const std::exception& e) {
        platform::Log(1, "CSTAProxyThread - no thread: %s\n", e.what());
        return false;
    }
    return true;
}

void CSTAProxyThread::WaitDone(const std::function<bool()>& pumpOne) {
    if (!pumpOne) {
        std::unique_lock guard(lock_);
        // The predicate makes a spurious wakeup wait again, and it returns at once when the job is
        // already done.
        doneChanged_.wait(guard, [this] { return done_; });
        return;
    }
    while (!IsDone()) {
        // The pump's false ends the wait even though done may still be false.
        if (!pumpOne()) return;
    }
}

bool CSTAProxyThread::IsDone() const {
    std::lock_guard guard(lock_);
    return done_;
}
