#pragma once
// The body of the stack thread, kept apart from the library so its failure
// counting can be driven by a test.
#include <atomic>
#include <functional>

namespace sipstack {

// The pass is retried after a failed wait; more than this many failures in a
// row end the thread.
constexpr int kMaxWaitFailures = 10;

// Runs passes until stop is set. step() waits for the library's sockets and
// timers (or a wake-up) and handles what is ready; false means the wait failed.
// An exception from step is logged and the loop goes on. Returns false when
// the loop ended because the wait kept failing (logged), true on stop.
bool RunStackLoop(const std::atomic<bool>& stop, const std::function<bool()>& step);

}  // namespace sipstack
