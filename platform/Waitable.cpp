/*
 * Implements the Waitable kinds over eventfd and timerfd descriptors. Every wait polls for POLLIN,
 * then calls the object's ConsumeSignal. That reads the counter to clear it for an auto-reset
 * Event or a timer, and reads nothing for a manual-reset Event. The descriptors are non-blocking,
 * so when another waiter reads first, the read fails with EAGAIN and the wait goes on polling. The
 * base destructor closes the descriptor that the derived constructor made.
 */
#include "platform/Waitable.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Waitable::~Waitable() {
    if (fd_ >= 0) ::close(fd_);
}

bool Waitable::TryConsume() {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // Only an object that is readable now reaches ConsumeSignal.
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return false;
    return ConsumeSignal();
}

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset) {
    // When eventfd fails, fd_ stays negative and every method returns early.
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (initiallySet) Set();
}

void Event::Set() {
    if (fd_ < 0) return;
    // eventfd adds the value; the counter only has to be non-zero, and a
    // second Set before a wake-up must not make two wake-ups of an auto-reset event.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) return;
    uint64_t one = 1;
    ssize_t n = ::write(fd_, &one, sizeof one);
    (void)n;
}

void Event::Reset() {
    if (fd_ < 0) return;
    uint64_t value;
    // A read without EFD_SEMAPHORE returns the whole counter and sets it to zero.
    ssize_t n = ::read(fd_, &value, sizeof value);  // EAGAIN when already clear
    (void)n;
}

bool Event::ConsumeSignal() {
    // Nothing is read, so every waiter sees the event until Reset.
    if (manualReset_) return true;
    uint64_t value;
    return ::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool Event::Wait(int timeoutMs) {
    if (fd_ < 0) return false;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return false;
        // After a lost race, poll runs again with the full timeoutMs.
        if (ConsumeSignal()) return true;
        // With a zero timeout, a lost race returns false instead of polling again.
        if (timeoutMs == 0) return false;
    }
}

WaitableTimer::WaitableTimer() { fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC); }

bool WaitableTimer::Start(uint64_t firstUs, unsigned periodMs) {
    if (fd_ < 0) return false;
    itimerspec setting{};
    if (firstUs == 0) firstUs = 1;  // an all-zero it_value would disarm the timer
    setting.it_value.tv_sec = static_cast<time_t>(firstUs / 1000000);
    // Example: firstUs 1500000 gives 1 s and 500000000 ns.
    setting.it_value.tv_nsec = static_cast<long>((firstUs % 1000000) * 1000);
    setting.it_interval.tv_sec = periodMs / 1000;
    // periodMs 0 leaves it_interval zero, which makes a single expiry; 250 gives 0 s and 250000000
    // ns.
    setting.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    return ::timerfd_settime(fd_, 0, &setting, nullptr) == 0;
}

bool WaitableTimer::StartAt(uint64_t monotonicUs) {
    if (fd_ < 0) return false;
    itimerspec setting{};
    if (monotonicUs == 0) monotonicUs = 1;  // an all-zero it_value would disarm the timer
    setting.it_value.tv_sec = static_cast<time_t>(monotonicUs / 1000000);
    setting.it_value.tv_nsec = static_cast<long>((monotonicUs % 1000000) * 1000);
    // With TFD_TIMER_ABSTIME, it_value is a CLOCK_MONOTONIC moment, and the zero interval means
    // one expiry.
    return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &setting, nullptr) == 0;
}

void WaitableTimer::Cancel() {
    if (fd_ < 0) return;
    itimerspec off{};
    ::timerfd_settime(fd_, 0, &off, nullptr);
    uint64_t expirations;
    // Disarming does not drop an expiry already counted; this read does, so a later wait sees no
    // stale signal.
    ssize_t n = ::read(fd_, &expirations, sizeof expirations);
    (void)n;
}

bool WaitableTimer::ConsumeSignal() {
    uint64_t expirations;
    // The read returns the expiries since the last read and resets the count, so several become
    // one signal.
    return ::read(fd_, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations);
}

int WaitForAny(const std::vector<Waitable*>& objects, int timeoutMs) {
    if (objects.empty()) return -2;
    // The media timer thread calls this every 5 ms: no allocation for the
    // usual at-most-64 objects.
    pollfd stackFds[64];
    std::vector<pollfd> heapFds;
    pollfd* fds = stackFds;
    if (objects.size() > 64) {
        heapFds.resize(objects.size());
        fds = heapFds.data();
    }
    const size_t count = objects.size();
    // A null entry gets fd -1, which poll skips, so its revents stay 0 and it is never
    // dereferenced.
    for (size_t i = 0; i < count; ++i) fds[i] = pollfd{objects[i] ? objects[i]->fd_ : -1, POLLIN, 0};
    for (;;) {
        int n = ::poll(fds, count, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -2;
        if (n == 0) return -1;
        for (size_t i = 0; i < count; ++i) {
            // When several are ready, the lowest index wins.
            if (fds[i].revents & POLLIN) {
                // Another waiter may have taken the signal between poll and read.
                if (objects[i]->ConsumeSignal()) return static_cast<int>(i);
            } else if (fds[i].revents & (POLLERR | POLLNVAL)) {
                // An error flag on any entry ends the whole wait with -2.
                return -2;
            }
        }
        // With a zero timeout, losing every race returns -1 instead of polling again.
        if (timeoutMs == 0) return -1;
    }
}

}  // namespace platform
