#pragma once
// Media timing runs on the monotonic clock only: wall-clock steps (NTP, the
// user changing the time) must never stretch or shrink a call's audio.
#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

inline uint64_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

inline uint64_t MonotonicUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

inline void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
