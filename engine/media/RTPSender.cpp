#include "engine/media/RTPSender.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "engine/media/RTPPortPool.h"
#include "engine/media/MediaTimerPriority.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"
#include "platform/RunQueueWait.h"
#include "platform/Thread.h"

RTPSender::IMTTimerData::IMTTimerData(CallHolder call)
    : dueUs(platform::MonotonicUs()), call_(std::move(call)), startUs_(dueUs) {}

RTPSender& RTPSender::Instance() {
    static RTPSender sender;
    return sender;
}

// As for the receiver: what a call uses outlives the engine holding it.
RTPSender::RTPSender() {
    RTPPortPool::Instance();
    IBizCallFactory::Instance();
}

RTPSender::~RTPSender() { StopThread(); }

bool RTPSender::StartThread() {
    stop_ = false;
    stopEvent_.Reset();
    return thread_.Running() || thread_.Start("media timer", [this] { TimerThread(); });
}

bool RTPSender::StopThread() {
    stop_ = true;
    stopEvent_.Set();
    thread_.Join();
    return true;
}

bool RTPSender::AddCall(CallHolder call) {
    if (call.IsEmpty()) return false;
    MTObjects::CriticalSectionLock guard(section_);
    for (const TimerHolder& timer : calls_)
        if (timer->Call() == call) return true;
    calls_.push_back(TimerHolder(new IMTTimerData(call)));  // due at once
    changed_.Set();
    return true;
}

bool RTPSender::RemoveCall(CallHolder call) {
    TimerHolder gone;  // released after the lock
    MTObjects::CriticalSectionLock guard(section_);
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](const TimerHolder& t) { return t->Call() == call; });
    if (it != calls_.end()) {
        gone = std::move(*it);
        gone->removed = true;
        calls_.erase(it);
        changed_.Set();
    }
    return true;
}

size_t RTPSender::CallCount() const {
    MTObjects::CriticalSectionLock guard(section_);
    return calls_.size();
}

std::vector<RTPSender::CallHolder> RTPSender::TakeCalls() {
    std::vector<CallHolder> calls;
    std::vector<TimerHolder> gone;
    MTObjects::CriticalSectionLock guard(section_);
    for (TimerHolder& timer : calls_) {
        timer->removed = true;
        if (!timer->Call().IsEmpty()) calls.push_back(timer->Call());
    }
    gone.swap(calls_);
    changed_.Set();
    return calls;
}

uint64_t RTPSender::Tick(IMTTimerData& timer, uint64_t nowUs) {
    const CallHolder& call = timer.Call();
    if (call.IsEmpty()) return nowUs + kDefaultTickMs * 1000ull;
    double factor = call->GetClockFactor();
    // A factor that is not positive would stop media time and the schedule with it.
    if (!(factor > 0.0)) factor = 1.0;
    const uint64_t elapsedMs = (nowUs - timer.StartUs()) / 1000;
    const double media = std::clamp(static_cast<double>(elapsedMs) * factor, 0.0, 4294967295.0);
    const uint32_t mediaMs = static_cast<uint32_t>(media);
    uint32_t waitMs = call->OnSendTick(mediaMs);
    if (waitMs == 0) waitMs = kDefaultTickMs;
    waitMs = std::min(waitMs, kMaxTickMs);
    // The first whole millisecond of elapsed time whose media time reaches the target.
    const double target = static_cast<double>(mediaMs) + waitMs;
    uint64_t dueMs = static_cast<uint64_t>(std::ceil(target / factor));
    if (static_cast<double>(dueMs) * factor < target) ++dueMs;
    return std::max(timer.StartUs() + dueMs * 1000, nowUs + 1);
}

namespace {

void AdjustPriority(MediaTimerPriority& priority, pid_t self, uint64_t nowUs, int ticks, int lateTicks) {
    switch (priority.OnWake(nowUs, ticks, lateTicks)) {
    case MediaTimerPriority::Change::None:
        return;
    case MediaTimerPriority::Change::Raise:
        if (platform::RaiseThreadToRealtime(self)) {
            platform::Log(2, "* TimerThread() ticks came late; the media timer runs real-time\n");
        } else {
            priority.Refused();
            platform::Log(1, "* TimerThread() no real-time priority granted; RTP is sent at normal priority\n");
        }
        return;
    case MediaTimerPriority::Change::Lower:
        if (platform::LowerThreadFromRealtime(self))
            platform::Log(2, "* TimerThread() ticks on time again; the media timer runs at normal priority\n");
        return;
    }
}

}  // namespace

void RTPSender::TimerThread() {
    const pid_t self = ::gettid();
    MediaTimerPriority priority;
    if (platform::ThreadRunsRealtime(self)) priority.AlreadyRealtime();
    // Only a tick that came late because the thread waited for a CPU counts
    // as late: a priority cures that wait and nothing else.
    platform::RunQueueWait runQueue;
    uint64_t waitedBefore = 0;
    const bool knowsWaits = runQueue.Read(waitedBefore);
    constexpr int kStop = 0;
    constexpr int kChanged = 1;
    // The thread's own copy of the list, taken again only when it changes;
    // its holders keep a call removed meanwhile alive while it is ticked.
    std::vector<TimerHolder> calls;
    const std::vector<platform::Waitable*> waitables{&stopEvent_, &changed_, &timer_};
    bool reload = true;
    while (!stop_) {
        if (reload) {
            MTObjects::CriticalSectionLock guard(section_);
            calls.assign(calls_.begin(), calls_.end());
            reload = false;
        }
        const uint64_t now = platform::MonotonicUs();
        uint64_t waitedUs = UINT64_MAX;  // for a CPU, since the last wake-up
        uint64_t waited = 0;
        if (knowsWaits && runQueue.Read(waited)) {
            waitedUs = waited - waitedBefore;
            waitedBefore = waited;
        }
        uint64_t next = UINT64_MAX;
        int ticks = 0;
        int lateTicks = 0;
        for (TimerHolder& timer : calls) {
            if (timer->removed) continue;  // a removed call gets no further tick
            if (timer->dueUs <= now) {
                ++ticks;
                if (std::min(now - timer->dueUs, waitedUs) > MediaTimerPriority::kLateUs) ++lateTicks;
                timer->dueUs = Tick(*timer, now);
            }
            next = std::min(next, timer->dueUs);
        }
        if (ticks > 0) AdjustPriority(priority, self, now, ticks, lateTicks);
        if (next == UINT64_MAX)
            timer_.Cancel();
        else
            timer_.StartAt(next);
        const int ready = platform::WaitForAny(waitables, -1);
        if (ready == kStop) break;
        if (ready == kChanged) reload = true;
        // Not expected; a short pause keeps a lasting failure from spinning.
        if (ready < 0) stopEvent_.Wait(static_cast<int>(kDefaultTickMs));
    }
    timer_.Cancel();
    calls.clear();
}
