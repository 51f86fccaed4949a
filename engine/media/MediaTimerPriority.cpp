#include "engine/media/MediaTimerPriority.h"

MediaTimerPriority::Change MediaTimerPriority::OnWake(uint64_t nowUs, uint64_t lateUs) {
    if (fixed_) return Change::None;
    if (wakes_ == 0 || nowUs - windowStartUs_ >= kWindowUs) {
        windowStartUs_ = nowUs;
        wakes_ = 0;
        late_ = 0;
    }
    ++wakes_;
    if (lateUs > kLateUs) {
        ++late_;
        if (realtime_) heldSinceUs_ = nowUs;
    }
    if (!realtime_) {
        if (late_ >= kLateWakes && late_ * kLateShare >= wakes_) {
            realtime_ = true;
            heldSinceUs_ = nowUs;
            return Change::Raise;
        }
        return Change::None;
    }
    if (nowUs - heldSinceUs_ >= kHoldUs) {
        realtime_ = false;
        wakes_ = 0;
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
