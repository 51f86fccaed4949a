#pragma once
// When the media timer runs real-time.
//
// On an idle machine a normal-priority timer wakes on time and costs least: a
// real-time sender's wake-up of a receiver on this host (a peer, a relay, a
// test's echo) lands on another CPU for every packet, which doubles what each
// packet costs both threads. On a busy machine a normal-priority timer wakes
// late, and each late wake-up is a late packet for every call. So the timer
// is raised once it has come late a few times in a short while for want of a
// CPU, and goes back down after a long spell in which it never did. Late
// ticks that no priority would have cured (the whole machine paused, a
// timer interrupt delivered late) are not counted here: the caller tells
// them apart by the thread's run-queue wait. A lone late wake-up earns
// nothing either: every thread was late then.
#include <cstdint>

class MediaTimerPriority {
public:
    // A call ticked this far past its due time, the thread having waited as
    // long for a CPU, is ticked late: beyond it, the interval between its
    // packets visibly strays from its packet time.
    static constexpr uint64_t kLateUs = 1500;
    // Within a window of kWindowUs, at least kLateTicks late ticks that are
    // one in kLateShare or more, over at least kLateWakes wake-ups, raise the
    // timer: a call ticked late puts two of its packet intervals off, so one
    // in 200 is what takes the 99th percentile of the intervals off.
    static constexpr int kLateTicks = 3;
    static constexpr int kLateWakes = 2;
    static constexpr int kLateShare = 200;
    static constexpr uint64_t kWindowUs = 10'000'000;
    // Raised, it goes back down once this long has passed since it was
    // raised and since its last late tick. Long, so that a machine that
    // stays busy costs a few late packets a minute at most.
    static constexpr uint64_t kHoldUs = 30'000'000;

    enum class Change { None, Raise, Lower };

    // One wake-up at nowUs (monotonic) that ticked `ticks` calls, `lateTicks`
    // of them more than kLateUs past their due time; says what to do to the
    // thread's priority.
    Change OnWake(uint64_t nowUs, int ticks, int lateTicks);
    // The raise was not granted: no further one is asked for.
    void Refused();
    // The thread already ran real-time when it started (its process was
    // started so): it is left as it is.
    void AlreadyRealtime();

    bool Realtime() const { return realtime_; }

private:
    uint64_t windowStartUs_ = 0;
    int ticks_ = 0;  // in the window
    int late_ = 0;
    int lateWakes_ = 0;
    bool realtime_ = false;
    bool fixed_ = false;  // refused, or real-time by the process's own start
    uint64_t heldSinceUs_ = 0;
};
