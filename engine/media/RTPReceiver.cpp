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
void AddUnique(std::vector<int>& set, int socket) {
    if (std::find(set.begin(), set.end(), socket) == set.end()) set.push_back(socket);
}

void RemoveOne(std::vector<int>& set, int socket) {
    auto it = std::find(set.begin(), set.end(), socket);
    if (it != set.end()) set.erase(it);
}
}  // namespace

bool RTPReceiver::AddCall(CallHolder call) {
    if (call.IsEmpty()) return false;
    const int rtp = call->GetRTPSocket();
    const int rtcp = call->GetRTCPSocket();
    if (rtp < 0 || rtcp < 0) return false;
    MTObjects::CriticalSectionLock guard(section_);
    rtpMap_.Set(rtp, call);
    rtcpMap_.Set(rtcp, call);
    AddUnique(rtpSockets_, rtp);
    AddUnique(rtcpSockets_, rtcp);
    rtpChanged_.Set();
    rtcpChanged_.Set();
    return true;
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
        rtpChanged_.Set();
    }
    if (rtcpMap_.Find(rtcp) == call) {
        rtcpMap_.Erase(rtcp);
        RemoveOne(rtcpSockets_, rtcp);
        rtcpChanged_.Set();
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
    rtpChanged_.Set();
    rtcpChanged_.Set();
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

// The reader runs at normal priority: real-time, each packet's wake-up cost
// more (the thread took about 60 % more CPU in a call), while the speaker's
// ring lead already covers a late wake-up; the holes on a busy machine were
// the sound server client's, whose thread is raised where it is opened.
void RTPReceiver::RtpThread() { ReadLoop(rtpSockets_, rtpMap_, rtpChanged_, 0); }

void RTPReceiver::RtcpThread() { ReadLoop(rtcpSockets_, rtcpMap_, rtcpChanged_, 1); }

void RTPReceiver::ReadLoop(const std::vector<int>& set, const SocketMap& map, platform::Event& changed, int kind) {
    // Slot 0 is the stop event, slot 1 the change event, then the sockets.
    // The arrays grow with the set and are reused, so a steady call costs no
    // allocation; only a change of the set may.
    constexpr size_t kFirstSocket = 2;
    std::vector<pollfd> fds;
    std::vector<CallHolder> ready;
    while (!stop_) {
        fds.clear();
        fds.push_back(pollfd{stopEvent_.Fd(), POLLIN, 0});
        fds.push_back(pollfd{changed.Fd(), POLLIN, 0});
        {
            MTObjects::CriticalSectionLock guard(section_);
            for (int socket : set) fds.push_back(pollfd{socket, POLLIN, 0});
        }
        if (ready.capacity() < fds.size()) ready.reserve(fds.size());
        const nfds_t count = static_cast<nfds_t>(fds.size());
        while (!stop_) {
            if (::poll(fds.data(), count, -1) < 0) {
                // Not expected beyond EINTR; a short pause keeps a lasting failure from spinning.
                if (errno != EINTR) stopEvent_.Wait(5);
                continue;
            }
            if (fds[1].revents & POLLIN) {
                changed.TryConsume();
                break;
            }
            for (size_t i = kFirstSocket; i < count; ++i) {
                const short events = fds[i].revents;
                if (!(events & (POLLIN | POLLERR | POLLNVAL))) continue;
                CallHolder call = (events & POLLNVAL) ? CallHolder() : map.Find(fds[i].fd);
                if (call.IsEmpty()) {
                    // Closed or no longer owned: it would report ready on every
                    // pass, so it is left out until the set changes.
                    fds[i].fd = -1;
                    continue;
                }
                // The call's read also takes a pending socket error, which clears it.
                ready.push_back(std::move(call));
            }
            for (auto& call : ready) call->OnReceive(kind);
            ready.clear();
        }
    }
}
