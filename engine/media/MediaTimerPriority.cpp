/*
 * Turns each media-timer wake-up into a priority verdict by counting ticks in a ten-second window;
 * Refused and AlreadyRealtime freeze the outcome for good.
 */
#include "engine/media/MediaTimerPriority.h"

MediaTimerPriority::Change MediaTimerPriority::OnWake(uint64_t nowUs, int ticks, int lateTicks) {
    if (fixed_) return Change::None;
    if (ticks_ == 0 || nowUs - windowStartUs_ >= kWindowUs) {
        windowStartUs_ = nowUs;
        ticks_ = 0;
        late_ = 0;
        lateWakes_ = 0;
    }
    ticks_ += ticks;
    if (lateTicks > 0) {
        late_ += lateTicks;
        ++lateWakes_;
        // While raised, each late tick restarts the hold, so lowering needs kHoldUs without one.
        if (realtime_) heldSinceUs_ = nowUs;
    }
    if (!realtime_) {
        // For example, 3 late ticks over 2 wake-ups raise the timer only while ticks_ is at most
        // 600 (3 × 200).
        if (lateWakes_ >= kLateWakes && late_ >= kLateTicks && static_cast<int64_t>(late_) * kLateShare >= ticks_) {
            realtime_ = true;
            heldSinceUs_ = nowUs;
            return Change::Raise;
        }
        return Change::None;
    }
    if (nowUs - heldSinceUs_ >= kHoldUs) {
        realtime_ = false;
        ticks_ = 0;
        return Change::Lower;
    }
    return Change::None;
}

void MediaTimerPriority::Refused() {
    realtime_ = false;
    fixed_ = true;
}

void MediaTimerPriority::AlreadyRealtime() {
    realtime_ = true;
    fixed_ = true;
}
