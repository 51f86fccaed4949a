#pragma once
// Named threads. The name shows in debuggers, top -H and core dumps, which is
// the whole point of naming the engine's reader, timer and SIP threads.
#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>

namespace platform {

// Sets the calling thread's name; Linux keeps at most 15 characters.
void SetCurrentThreadName(const std::string& name);

// Gives a thread of this process, by its kernel id, a low real-time
// priority, so it does not wait behind the machine's other work; true also
// when it already runs real-time, false (and nothing changed) where the
// system does not grant it. For threads whose work per wake-up is short
// and bounded: sound and media, never a loop that could spin.
bool RaiseThreadToRealtime(pid_t threadId);
// Puts such a thread back to normal priority; false where it cannot be.
bool LowerThreadFromRealtime(pid_t threadId);
// Whether a thread of this process runs real-time now.
bool ThreadRunsRealtime(pid_t threadId);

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
