#pragma once
// A signal stack of the calling thread's own, for as long as the object
// lives: a handler installed with SA_ONSTACK (the crash report) then still
// runs when the thread's own stack has overflowed. Every thread started
// through platform::Thread has one; other threads make one first thing.
#include <cstddef>

namespace platform {

class AltSignalStack {
public:
    // Leaves a stack the thread already has (the main thread's, a
    // sanitizer's) in place.
    AltSignalStack();
    // Takes the stack away again before freeing it, if it was this object's.
    ~AltSignalStack();
    AltSignalStack(const AltSignalStack&) = delete;
    AltSignalStack& operator=(const AltSignalStack&) = delete;

    // Whether the thread has an alternate signal stack (this one or an earlier).
    bool Ready() const { return ready_; }

    static constexpr size_t kSize = 64 * 1024;

private:
    void* mapping_ = nullptr;  // guard page, then the stack
    size_t mappingSize_ = 0;
    bool ready_ = false;
};

}  // namespace platform
