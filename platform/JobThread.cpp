#include "platform/JobThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/AltSignalStack.h"
#include "platform/MonotonicClock.h"
#include "platform/Thread.h"

namespace platform {

// Shared with the thread, which may outlive the JobThread when a job never returns.
struct JobThread::State {
    struct Entry {
        std::function<void()> job;
        std::shared_ptr<bool> done;  // set once run; only for jobs someone waits for
    };

    std::mutex lock;
    std::condition_variable work;      // the thread waits for jobs
    std::condition_variable finished;  // callers wait for their job
    std::deque<Entry> queue;
    size_t maxQueued = 0;
    bool stop = false;
    bool exited = false;
    uint64_t busySinceUs = 0;  // 0 while the thread waits
    std::thread::id id;
    std::function<void()> tick;
    std::chrono::milliseconds period{0};
    std::chrono::steady_clock::time_point nextTick;

    void Loop() {
        std::unique_lock guard(lock);
        id = std::this_thread::get_id();
        for (;;) {
            if (tick) {
                work.wait_until(guard, nextTick, [&] { return stop || !queue.empty(); });
            } else {
                // A tick set meanwhile wakes the thread too, or it would
                // sleep until the next job.
                work.wait(guard, [&] { return stop || !queue.empty() || tick; });
            }
            if (stop) break;
            if (tick && std::chrono::steady_clock::now() >= nextTick) {
                nextTick = std::chrono::steady_clock::now() + period;
                std::function<void()> watch = tick;
                Execute(guard, watch);
                continue;
            }
            if (queue.empty()) continue;
            Entry entry = std::move(queue.front());
            queue.pop_front();
            Execute(guard, entry.job);
            if (entry.done) *entry.done = true;
            finished.notify_all();
        }
        queue.clear();
        exited = true;
        finished.notify_all();
    }

    // Runs job with the lock let go; what the job held is gone when it returns.
    void Execute(std::unique_lock<std::mutex>& guard, std::function<void()>& job) {
        busySinceUs = MonotonicUs();
        guard.unlock();
        try {
            job();
        } catch (...) {
            // A job that throws is over; the next one still runs.
        }
        job = nullptr;
        guard.lock();
        busySinceUs = 0;
    }
};

JobThread::JobThread(std::string name, size_t maxQueued) : state_(std::make_shared<State>()) {
    state_->maxQueued = maxQueued;
    std::thread([state = state_, name = std::move(name)] {
        SetCurrentThreadName(name);
        AltSignalStack crashStack;
        state->Loop();
    }).detach();
}

JobThread::~JobThread() {
    std::unique_lock guard(state_->lock);
    state_->stop = true;
    state_->work.notify_all();
    state_->finished.notify_all();
    if (state_->id != std::this_thread::get_id())
        state_->finished.wait_for(guard, std::chrono::seconds(1), [&] { return state_->exited; });
}

bool JobThread::OnThread() const {
    std::lock_guard guard(state_->lock);
    return state_->id == std::this_thread::get_id();
}

void JobThread::SetTick(std::chrono::milliseconds period, std::function<void()> tick) {
    std::lock_guard guard(state_->lock);
    state_->tick = std::move(tick);
    state_->period = period;
    state_->nextTick = std::chrono::steady_clock::now() + period;
    state_->work.notify_one();
}

bool JobThread::Post(std::function<void()> job) {
    std::lock_guard guard(state_->lock);
    if (state_->stop || state_->queue.size() >= state_->maxQueued) return false;
    state_->queue.push_back({std::move(job), nullptr});
    state_->work.notify_one();
    return true;
}

bool JobThread::Run(std::function<void()> job, std::chrono::milliseconds wait) {
    if (OnThread()) {
        job();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    std::unique_lock guard(state_->lock);
    const uint64_t busySince = state_->busySinceUs;
    const uint64_t waitUs = static_cast<uint64_t>(wait.count()) * 1000;
    if (state_->stop || state_->queue.size() >= state_->maxQueued ||
        (busySince != 0 && MonotonicUs() - busySince > waitUs))
        return false;
    state_->queue.push_back({std::move(job), done});
    state_->work.notify_one();
    state_->finished.wait_for(guard, wait, [&] { return *done || state_->stop; });
    return *done;
}

}  // namespace platform
