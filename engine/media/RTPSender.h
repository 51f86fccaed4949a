#pragma once
// The timer side of the RTP engine: one thread serves every sending call from
// one timer, armed for the earliest moment a call has a packet due. A tick
// tells a call how much media time has passed since it started sending; the
// call sends what is due and says how long until its next packet, so a call
// costs one wake-up per packet. With no sending call the thread sleeps until
// one is added or the engine stops.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/media/IRTPCall.h"
#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/THolder.h"
#include "platform/Thread.h"
#include "platform/Waitable.h"

class RTPSender {
public:
    using CallHolder = MTObjects::THolder<IRTPCall>;
    // Bounds on the wait a call asks for; a call that asks for none is ticked
    // at the packet rate.
    static constexpr uint32_t kDefaultTickMs = 20;
    static constexpr uint32_t kMaxTickMs = 1000;

    // One sending call's schedule. Elapsed time counts from its registration
    // on the monotonic clock, so a call that stops and starts sending begins at zero.
    class IMTTimerData : public MTObjects::MTReferencedTypeBase {
    public:
        explicit IMTTimerData(CallHolder call);
        bool IsValidImpl() const override { return true; }
        const CallHolder& Call() const { return call_; }
        uint64_t StartUs() const { return startUs_; }
        // Monotonic µs of the next tick: set at registration, then only by the timer thread.
        uint64_t dueUs;
        // Set under the sender's lock when the call leaves; the thread skips it from then on.
        std::atomic<bool> removed{false};

    protected:
        ~IMTTimerData() override = default;

    private:
        CallHolder call_;
        uint64_t startUs_;
    };

    static RTPSender& Instance();
    RTPSender();
    ~RTPSender();

    bool StartThread();
    bool StopThread();

    // False for an empty or invalid call. A call already registered keeps its schedule.
    bool AddCall(CallHolder call);
    bool RemoveCall(CallHolder call);
    // Forgets every call and hands them over, each once.
    std::vector<CallHolder> TakeCalls();
    size_t CallCount() const;

    // One tick of a call at nowUs: its media time (scaled by its clock
    // factor) goes to OnSendTick, and the result is the monotonic µs at which
    // the call wants its next tick.
    static uint64_t Tick(IMTTimerData& timer, uint64_t nowUs);

private:
    using TimerHolder = MTObjects::THolder<IMTTimerData>;
    void TimerThread();

    mutable MTObjects::CriticalSection section_;
    platform::Thread thread_;
    std::atomic<bool> stop_{false};
    platform::Event stopEvent_{true};
    platform::Event changed_;
    platform::WaitableTimer timer_;
    // The sending calls in the order they were added; guarded by section_.
    std::vector<TimerHolder> calls_;
};
