#pragma once
// Named threads. The name shows in debuggers, top -H and core dumps, which is
// the whole point of naming the engine's reader, timer and SIP threads.
#include <functional>
#include <string>
#include <thread>

namespace platform {

// Sets the calling thread's name; Linux keeps at most 15 characters.
void SetCurrentThreadName(const std::string& name);

class Thread {
public:
    Thread() = default;
    ~Thread();  // joins a thread still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a new thread carrying `name`, with a signal stack of
    // its own (AltSignalStack). False when a thread is already running or the
    // system refuses a new one.
    bool Start(const std::string& name, std::function<void()> body);
    // Waits without limit for the thread to end. True when a thread was joined.
    bool Join();
    bool Running() const { return thread_.joinable(); }

private:
    std::thread thread_;
};

}  // namespace platform
