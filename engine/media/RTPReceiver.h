#pragma once
// The reader side of the RTP engine: one thread waits on every call's RTP
// socket, another on every RTCP socket, and hands each readable socket to the
// call that owns it. At most 64 sockets per set.
#include <atomic>
#include <vector>

#include "engine/media/IRTPCall.h"
#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/LockedMap.h"
#include "platform/Thread.h"
#include "platform/Waitable.h"

class RTPReceiver {
public:
    static constexpr size_t kMaxSockets = 64;
    using CallHolder = MTObjects::THolder<IRTPCall>;

    static RTPReceiver& Instance();
    RTPReceiver();
    ~RTPReceiver();

    bool StartThreads();
    bool StopThreads();

    // Registers the call's two sockets. A socket whose set is full stays in the
    // map but is not waited on; the result says whether both were waited on.
    bool AddCall(CallHolder call);
    bool RemoveCall(CallHolder call);
    // Forgets every call and hands them over, each once, so the engine can
    // close their media before it goes.
    std::vector<CallHolder> TakeCalls();

    size_t RtpSocketCount() const;
    size_t RtcpSocketCount() const;

private:
    using SocketMap = MTObjects::LockedMap<int, IRTPCall>;

    void RtpThread();
    void RtcpThread();
    // Waits up to 20 ms on a copy of the set; collects the calls whose socket
    // is readable. False when the set is empty or the wait failed.
    bool SelectReadable(const std::vector<int>& sockets, const SocketMap& map, std::vector<CallHolder>& ready);
    // Sleeps, but wakes at once when asked to stop.
    void Pause(int ms) { stopEvent_.Wait(ms); }

    MTObjects::CriticalSection section_;
    SocketMap rtpMap_;
    SocketMap rtcpMap_;
    platform::Thread rtpThread_;
    platform::Thread rtcpThread_;
    std::atomic<bool> stop_{false};
    platform::Event stopEvent_{true};
    std::vector<int> rtpSockets_;
    std::vector<int> rtcpSockets_;
};
