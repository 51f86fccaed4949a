#include "engine/media/RTPReceiver.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "engine/media/RTPPortPool.h"
#include "engine/mtobjects/IBizCallFactory.h"

RTPReceiver& RTPReceiver::Instance() {
    static RTPReceiver receiver;
    return receiver;
}

// The process-wide objects a call uses as it goes are made first, so they are
// destroyed after the engine that may still hold the last reference to a call.
RTPReceiver::RTPReceiver() {
    RTPPortPool::Instance();
    IBizCallFactory::Instance();
}

RTPReceiver::~RTPReceiver() { StopThreads(); }

bool RTPReceiver::StartThreads() {
    stop_ = false;
    stopEvent_.Reset();
    bool rtp = rtpThread_.Running() || rtpThread_.Start("RTP reader", [this] { RtpThread(); });
    bool rtcp = rtcpThread_.Running() || rtcpThread_.Start("RTCP reader", [this] { RtcpThread(); });
    return rtp && rtcp;
}

bool RTPReceiver::StopThreads() {
    stop_ = true;
    stopEvent_.Set();
    rtpThread_.Join();
    rtcpThread_.Join();
    return true;
}

namespace {
void AddUnique(std::vector<int>& set, int socket, bool& fits) {
    if (std::find(set.begin(), set.end(), socket) != set.end()) return;
    if (set.size() >= RTPReceiver::kMaxSockets) {
        fits = false;
        return;
    }
    set.push_back(socket);
}

void RemoveOne(std::vector<int>& set, int socket) {
    auto it = std::find(set.begin(), set.end(), socket);
    if (it != set.end()) set.erase(it);
}
}  // namespace

bool RTPReceiver::AddCall(CallHolder call) {
    if (call.IsEmpty()) return false;
    int rtp = call->GetRTPSocket();
    int rtcp = call->GetRTCPSocket();
    bool fits = true;
    MTObjects::CriticalSectionLock guard(section_);
    if (rtp >= 0) {
        rtpMap_.Set(rtp, call);
        AddUnique(rtpSockets_, rtp, fits);
    }
    if (rtcp >= 0) {
        rtcpMap_.Set(rtcp, call);
        AddUnique(rtcpSockets_, rtcp, fits);
    }
    return fits;
}

bool RTPReceiver::RemoveCall(CallHolder call) {
    if (call.IsNull()) return true;
    int rtp = call->GetRTPSocket();
    int rtcp = call->GetRTCPSocket();
    MTObjects::CriticalSectionLock guard(section_);
    // Only the call's own entries go: the socket number may belong to another
    // call by now if this one closed its sockets first.
    if (rtpMap_.Find(rtp) == call) {
        rtpMap_.Erase(rtp);
        RemoveOne(rtpSockets_, rtp);
    }
    if (rtcpMap_.Find(rtcp) == call) {
        rtcpMap_.Erase(rtcp);
        RemoveOne(rtcpSockets_, rtcp);
    }
    return true;
}

std::vector<RTPReceiver::CallHolder> RTPReceiver::TakeCalls() {
    std::vector<CallHolder> calls;
    auto collect = [&](int, const CallHolder& call) {
        if (call.IsEmpty()) return;
        for (const CallHolder& known : calls)
            if (known == call) return;
        calls.push_back(call);
    };
    MTObjects::CriticalSectionLock guard(section_);
    rtpMap_.ForEach(collect);
    rtcpMap_.ForEach(collect);
    rtpMap_.Clear();
    rtcpMap_.Clear();
    rtpSockets_.clear();
    rtcpSockets_.clear();
    return calls;
}

size_t RTPReceiver::RtpSocketCount() const {
    MTObjects::CriticalSectionLock guard(section_);
    return rtpSockets_.size();
}

size_t RTPReceiver::RtcpSocketCount() const {
    MTObjects::CriticalSectionLock guard(section_);
    return rtcpSockets_.size();
}

bool RTPReceiver::SelectReadable(const std::vector<int>& sockets, const SocketMap& map, std::vector<CallHolder>& ready) {
    if (sockets.empty()) return false;
    pollfd fds[kMaxSockets];
    size_t count = std::min(sockets.size(), kMaxSockets);
    for (size_t i = 0; i < count; ++i) fds[i] = pollfd{sockets[i], POLLIN, 0};
    int n = ::poll(fds, count, 20);
    if (n < 0) return errno == EINTR;
    for (size_t i = 0; i < count && n > 0; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        CallHolder call = map.Find(fds[i].fd);
        if (!call.IsEmpty()) ready.push_back(std::move(call));
    }
    return true;
}

void RTPReceiver::RtpThread() {
    std::vector<int> sockets;
    std::vector<CallHolder> ready;
    ready.reserve(kMaxSockets);
    while (!stop_) {
        {
            MTObjects::CriticalSectionLock guard(section_);
            sockets = rtpSockets_;
        }
        if (!SelectReadable(sockets, rtpMap_, ready) || ready.empty()) {
            Pause(5);
            continue;
        }
        for (auto& call : ready) call->OnReceive(0);
        ready.clear();
    }
}

void RTPReceiver::RtcpThread() {
    std::vector<int> sockets;
    std::vector<CallHolder> ready;
    ready.reserve(kMaxSockets);
    while (!stop_) {
        {
            MTObjects::CriticalSectionLock guard(section_);
            sockets = rtcpSockets_;
        }
        if (sockets.empty()) {
            Pause(1000);
            continue;
        }
        if (SelectReadable(sockets, rtcpMap_, ready)) {
            for (auto& call : ready) call->OnReceive(1);
        }
        ready.clear();
    }
}
