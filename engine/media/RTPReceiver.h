#pragma once
// The reader side of the RTP engine: one thread waits on every call's RTP
// socket, another on every RTCP socket, and hands each readable socket to the
// call that owns it. The sets hold as many sockets as calls have open; the
// threads sleep in the kernel until a datagram arrives, the set changes or
// the engine stops, so with no call they never wake.
#include <atomic>
#include <vector>

#include "engine/media/IRTPCall.h"
#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/LockedMap.h"
#include "platform/Thread.h"
#include "platform/Waitable.h"

class RTPReceiver {
public:
    using CallHolder = MTObjects::THolder<IRTPCall>;

    static RTPReceiver& Instance();
    RTPReceiver();
    ~RTPReceiver();

    bool StartThreads();
    bool StopThreads();

    // Registers the call's two sockets. False, with nothing registered, for an
    // empty or invalid call or a socket that is not open: the caller must not
    // connect a call whose sockets nobody reads.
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
    // One reader thread: waits on its set of sockets until Stop, handing
    // every readable socket to its call (kind 0: RTP, 1: RTCP). `changed` is
    // set whenever the set changes, so the wait takes up the new set at once.
    void ReadLoop(const std::vector<int>& set, const SocketMap& map, platform::Event& changed, int kind);

    MTObjects::CriticalSection section_;
    SocketMap rtpMap_;
    SocketMap rtcpMap_;
    platform::Thread rtpThread_;
    platform::Thread rtcpThread_;
    std::atomic<bool> stop_{false};
    platform::Event stopEvent_{true};
    platform::Event rtpChanged_;
    platform::Event rtcpChanged_;
    std::vector<int> rtpSockets_;
    std::vector<int> rtcpSockets_;
};
