#pragma once
// The timer side of the RTP engine: each sending call gets a periodic 5 ms
// timer; one thread waits on all of them and tells each call how
// much media time has passed since its timer started. The thread sleeps in
// the kernel until a timer expires, the list changes or the engine stops, so
// with no sending call it never wakes.
#include <atomic>
#include <memory>
#include <vector>

#include "engine/media/IRTPCall.h"
#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/LockedMap.h"
#include "platform/Thread.h"
#include "platform/Waitable.h"

class RTPSender {
public:
    static constexpr unsigned kTimerPeriodMs = 5;
    using CallHolder = MTObjects::THolder<IRTPCall>;

    // One sending call's timer. Elapsed time counts from its creation on the
    // monotonic clock, so a call that stops and starts sending begins at zero.
    class IMTTimerData : public MTObjects::MTReferencedTypeBase {
    public:
        explicit IMTTimerData(CallHolder call);
        bool IsValidImpl() const override { return true; }
        platform::WaitableTimer& Timer() { return timer_; }
        const CallHolder& Call() const { return call_; }
        uint32_t ElapsedMs() const;
        bool Started() const { return started_; }

    protected:
        ~IMTTimerData() override;

    private:
        platform::WaitableTimer timer_;
        CallHolder call_;
        uint64_t startUs_;
        bool started_;
    };

    static RTPSender& Instance();
    RTPSender();
    ~RTPSender();

    bool StartThread();
    bool StopThread();

    // False for an empty or invalid call or a timer that cannot be made. A
    // call already registered keeps its timer.
    bool AddCall(CallHolder call);
    bool RemoveCall(CallHolder call);
    // Forgets every call and hands them over, each once.
    std::vector<CallHolder> TakeCalls();
    size_t CallCount() const;

private:
    using TimerHolder = MTObjects::THolder<IMTTimerData>;
    void TimerThread();
    // What the timer thread waits on, rebuilt only when the timer list
    // changes: the stop and change events, then one slot per timer, whose
    // reference is held so a call removed meanwhile cannot close it under the wait.
    struct WaitSet {
        std::vector<platform::Waitable*> handles;
        std::vector<TimerHolder> held;
        std::vector<platform::Waitable*> waitables;
    };
    void TakeTimerList(WaitSet& set);
    static void Tick(IMTTimerData& timer);

    mutable MTObjects::CriticalSection section_;
    platform::Thread thread_;
    std::atomic<bool> stop_{false};
    platform::Event stopEvent_{true};
    platform::Event changed_;
    // The timers in the order they were added; guarded by section_.
    std::vector<platform::Waitable*> handles_;
    MTObjects::LockedMap<platform::Waitable*, IMTTimerData> timers_;
};
