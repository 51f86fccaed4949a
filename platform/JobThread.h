#pragma once
// One thread that runs jobs one after another, in the order they came. For
// a library that must be called from one thread at a time and whose calls
// may block for as long as a peer makes them (a sound server that accepts a
// connection and never answers): callers hand their calls over, and a caller
// that waits for one waits no longer than it says. A job that has run longer
// than a caller would wait holds the thread up, so later callers that would
// wait are turned away at once instead of piling up behind it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class JobThread {
public:
    explicit JobThread(std::string name, size_t maxQueued = 1024);
    // Runs no further job; waits at most a second for the current one and
    // leaves a job that does not return running on its own.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues job; false (and dropped) when the queue is full or the thread ends.
    bool Post(std::function<void()> job);
    // Runs job on the thread and waits for it, at most `wait`: true once it
    // has run. False when the thread is held up by an earlier job (then job
    // is not queued at all) or job has not run within `wait` (then it may
    // still run later). Whatever job touches must therefore be its own, held
    // by value or shared ownership, never the caller's stack. Called on the
    // thread itself, job runs at once.
    bool Run(std::function<void()> job, std::chrono::milliseconds wait);
    bool OnThread() const;
    // Runs tick on the thread every `period`, between jobs and while idle
    // (a watch over what the jobs made). An empty tick stops it, and the
    // thread then sleeps until a job comes; it may be set again at any time,
    // from a job or a tick too.
    void SetTick(std::chrono::milliseconds period, std::function<void()> tick);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
