#include "engine/media/RTPSender.h"

#include <algorithm>

#include "engine/media/RTPPortPool.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "platform/MonotonicClock.h"

RTPSender::IMTTimerData::IMTTimerData(CallHolder call)
    : call_(std::move(call)), startUs_(platform::MonotonicUs()) {
    // Due at once, then every 5 ms.
    started_ = timer_.Start(1, kTimerPeriodMs);
}

RTPSender::IMTTimerData::~IMTTimerData() { timer_.Cancel(); }

uint32_t RTPSender::IMTTimerData::ElapsedMs() const {
    return static_cast<uint32_t>((platform::MonotonicUs() - startUs_) / 1000);
}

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
    bool known = false;
    timers_.ForEach([&](platform::Waitable*, const TimerHolder& timer) {
        if (timer->Call() == call) known = true;
    });
    if (known) return true;

    TimerHolder timer(new IMTTimerData(call));
    if (!timer->Started()) return false;
    handles_.push_back(&timer->Timer());
    timers_.Set(&timer->Timer(), timer);
    changed_.Set();
    return true;
}

bool RTPSender::RemoveCall(CallHolder call) {
    MTObjects::CriticalSectionLock guard(section_);
    platform::Waitable* found = nullptr;
    timers_.ForEach([&](platform::Waitable* handle, const TimerHolder& timer) {
        if (!found && timer->Call() == call) found = handle;
    });
    if (found) {
        handles_.erase(std::find(handles_.begin(), handles_.end(), found));
        timers_.Erase(found);
        changed_.Set();
    }
    return true;
}

size_t RTPSender::CallCount() const {
    MTObjects::CriticalSectionLock guard(section_);
    return handles_.size();
}

std::vector<RTPSender::CallHolder> RTPSender::TakeCalls() {
    std::vector<CallHolder> calls;
    MTObjects::CriticalSectionLock guard(section_);
    handles_.clear();
    timers_.ForEach([&](platform::Waitable*, const TimerHolder& timer) {
        if (!timer->Call().IsEmpty()) calls.push_back(timer->Call());
    });
    timers_.Clear();
    changed_.Set();
    return calls;
}

void RTPSender::TakeTimerList(WaitSet& set) {
    set.held.clear();
    set.waitables.clear();
    set.waitables.push_back(&stopEvent_);
    set.waitables.push_back(&changed_);
    {
        MTObjects::CriticalSectionLock guard(section_);
        set.handles.assign(handles_.begin(), handles_.end());
    }
    for (platform::Waitable* handle : set.handles) {
        TimerHolder timer = timers_.Find(handle);
        if (timer.IsEmpty()) continue;  // half added: its change event follows
        set.waitables.push_back(handle);
        set.held.push_back(std::move(timer));
    }
}

void RTPSender::Tick(IMTTimerData& timer) {
    const CallHolder& call = timer.Call();
    if (call.IsEmpty()) return;
    double media = static_cast<double>(timer.ElapsedMs()) * call->GetClockFactor();
    media = std::clamp(media, 0.0, 4294967295.0);
    call->OnSendTick(static_cast<uint32_t>(media));
}

void RTPSender::TimerThread() {
    constexpr int kStop = 0;
    constexpr int kChanged = 1;
    constexpr int kFirstTimer = 2;
    WaitSet set;
    while (!stop_) {
        TakeTimerList(set);
        while (!stop_) {
            // Consumes the signal of the first object ready; another timer
            // due at the same moment is still signalled on the next pass.
            const int ready = platform::WaitForAny(set.waitables, -1);
            if (ready == kStop) break;
            if (ready == kChanged) break;  // a removed call gets no further tick
            if (ready >= kFirstTimer) {
                Tick(*set.held[static_cast<size_t>(ready - kFirstTimer)]);
            } else {
                // Not expected; a short pause keeps a lasting failure from spinning.
                stopEvent_.Wait(static_cast<int>(kTimerPeriodMs));
            }
        }
    }
    set.held.clear();
}
