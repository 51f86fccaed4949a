#include "engine/media/MediaRandom.h"

#include <sys/random.h>

#include <chrono>
#include <random>

namespace media {

uint32_t RandomUint32() {
    uint32_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    // The pool is not ready only very early at boot; a generator seeded from
    // the clock still gives distinct values per call.
    static thread_local std::mt19937 fallback(
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return static_cast<uint32_t>(fallback());
}

uint32_t RandomPositive31() {
    uint32_t value = RandomUint32() & 0x7fffffffu;
    return value == 0 ? 1 : value;
}

}  // namespace media
