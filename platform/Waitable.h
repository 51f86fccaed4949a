#pragma once
// Kernel objects a thread can wait on together: events (eventfd) and periodic
// timers (timerfd). Each is a file descriptor, so one poll() waits on any mix
// of them, as the media timer and file-player threads need.
#include <cstdint>
#include <vector>

namespace platform {

class Waitable {
public:
    virtual ~Waitable();
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    int Fd() const { return fd_; }
    bool IsValid() const { return fd_ >= 0; }

    // Zero-timeout test that consumes the signal of an auto-reset object.
    bool TryConsume();

protected:
    Waitable() = default;
    virtual bool ConsumeSignal() = 0;  // called once poll() said readable
    int fd_ = -1;

    friend int WaitForAny(const std::vector<Waitable*>&, int);
};

// An event that is either auto-reset (one waiter's wake-up clears it) or
// manual-reset (stays set until Reset).
class Event final : public Waitable {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false);
    void Set();
    void Reset();
    // Waits up to timeoutMs (negative: without limit). True when signalled.
    bool Wait(int timeoutMs);

private:
    bool ConsumeSignal() override;
    bool manualReset_;
};

// A periodic timer on the monotonic clock; each expiry signals it once
// (expiries missed while nobody waited collapse into one signal).
class WaitableTimer final : public Waitable {
public:
    WaitableTimer();
    // First expiry after firstUs microseconds (0 means at once), then every periodMs.
    bool Start(uint64_t firstUs, unsigned periodMs);
    // One expiry at a moment of the monotonic clock (platform::MonotonicUs);
    // a moment already past expires at once.
    bool StartAt(uint64_t monotonicUs);
    void Cancel();

private:
    bool ConsumeSignal() override;
};

// Waits until one of the objects is signalled. Returns its index and consumes
// its signal, -1 on time-out, -2 on failure (including an empty list).
// timeoutMs < 0 waits without limit.
int WaitForAny(const std::vector<Waitable*>& objects, int timeoutMs);

}  // namespace platform
