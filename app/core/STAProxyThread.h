#pragma once
// One background job on a thread of its own while the window's thread keeps
// handling its events. After the job the window is told (its restart notice,
// which also wakes a waiting window loop), then the job counts as done.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CSTAProxyThread {
public:
    CSTAProxyThread() = default;
    // Joins the job's thread.
    virtual ~CSTAProxyThread();
    CSTAProxyThread(const CSTAProxyThread&) = delete;
    CSTAProxyThread& operator=(const CSTAProxyThread&) = delete;

    // Starts the job. The concrete job calls it once it is completely built,
    // so Run never meets a half-made object. False when already started or
    // the system refuses a thread.
    bool Start();
    // Returns when the job is done. pumpOne, when given, handles one event of
    // the caller's own loop at a time (it may wait for the next); done is
    // looked at after each. When it returns false (the caller's loop is
    // ending), WaitDone returns at once and the job may still be running.
    void WaitDone(const std::function<bool()>& pumpOne = {});
    bool IsDone() const;

protected:
    virtual void Run() = 0;

private:
    mutable std::mutex lock_;
    std::condition_variable doneChanged_;
    bool done_ = false;
    std::thread thread_;
};
