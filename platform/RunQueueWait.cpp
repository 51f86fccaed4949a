/*
 * Opens the constructing thread's schedstat file once; each Read re-reads it from offset 0 and
 * returns its second field, the time spent waiting for a CPU, in microseconds.
 */
#include "platform/RunQueueWait.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

RunQueueWait::RunQueueWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}

RunQueueWait::~RunQueueWait() {
    if (fd_ >= 0) ::close(fd_);
}

bool RunQueueWait::Read(uint64_t& waitedUs) {
    if (fd_ < 0) return false;
    // "<ns on a CPU> <ns waiting on a run queue> <timeslices>"
    char text[96];
    // pread at offset 0 gets fresh figures without seeking, leaving one byte for the terminator.
    const ssize_t size = ::pread(fd_, text, sizeof text - 1, 0);
    if (size <= 0) return false;
    text[size] = '\0';
    char* end = nullptr;
    // The first field's value is skipped, but a space must follow it.
    std::strtoull(text, &end, 10);
    if (end == text || *end != ' ') return false;
    const char* waited = end + 1;
    const unsigned long long ns = std::strtoull(waited, &end, 10);
    if (end == waited) return false;
    // Truncates, e.g. 2500 ns gives 2 µs.
    waitedUs = ns / 1000;
    return true;
}

}  // namespace platform
