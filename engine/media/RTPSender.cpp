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
    if (!handles_.Add(&timer->Timer())) return false;  // 64 timers already
    timers_.Set(&timer->Timer(), timer);
    return true;
}

bool RTPSender::RemoveCall(CallHolder call) {
    MTObjects::CriticalSectionLock guard(section_);
    platform::Waitable* found = nullptr;
    timers_.ForEach([&](platform::Waitable* handle, const TimerHolder& timer) {
        if (!found && timer->Call() == call) found = handle;
    });
    if (found) {
        handles_.Remove(found);
        timers_.Erase(found);
    }
    return true;
}

std::vector<RTPSender::CallHolder> RTPSender::TakeCalls() {
    std::vector<CallHolder> calls;
    MTObjects::CriticalSectionLock guard(section_);
    timers_.ForEach([&](platform::Waitable* handle, const TimerHolder& timer) {
        handles_.Remove(handle);
        if (!timer->Call().IsEmpty()) calls.push_back(timer->Call());
    });
    timers_.Clear();
    return calls;
}

bool RTPSender::WaitTimers(WaitScratch& scratch, std::vector<TimerHolder>& due) {
    // Hold a reference on every timer we wait on: a call removed meanwhile
    // must not close a timer under our feet.
    auto& [handles, held, waitables] = scratch;
    held.clear();
    waitables.clear();
    handles_.CopyTo(handles);
    for (platform::Waitable* handle : handles) {
        TimerHolder timer = timers_.Find(handle);
        if (timer.IsEmpty()) continue;
        waitables.push_back(handle);
        held.push_back(std::move(timer));
    }
    if (waitables.empty()) return false;
    int first = platform::WaitForAny(waitables, static_cast<int>(kTimerPeriodMs));
    if (first < 0) return false;
    for (size_t i = static_cast<size_t>(first); i < waitables.size(); ++i) {
        if (static_cast<int>(i) == first || waitables[i]->TryConsume()) due.push_back(held[i]);
    }
    return true;
}

void RTPSender::TimerThread() {
    std::vector<TimerHolder> due;
    WaitScratch scratch;
    due.reserve(platform::HandleList::kMaxHandles);
    scratch.handles.reserve(platform::HandleList::kMaxHandles);
    scratch.held.reserve(platform::HandleList::kMaxHandles);
    scratch.waitables.reserve(platform::HandleList::kMaxHandles);
    while (!stop_) {
        if (!WaitTimers(scratch, due)) {
            stopEvent_.Wait(static_cast<int>(kTimerPeriodMs));
            continue;
        }
        for (auto& timer : due) {
            const CallHolder& call = timer->Call();
            if (call.IsEmpty()) continue;
            double media = static_cast<double>(timer->ElapsedMs()) * call->GetClockFactor();
            media = std::clamp(media, 0.0, 4294967295.0);
            call->OnSendTick(static_cast<uint32_t>(media));
        }
        due.clear();
    }
}
