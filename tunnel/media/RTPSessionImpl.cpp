/*
 * Relays one dialog's RTP and RTCP between local parties and the peer bridge. An offer
 * (setLocalSdp or setTunnelSdp with isOffer) drops any earlier pending offer and binds fresh
 * socket pairs from the port pool into newOfferSockets_. The matching answer hands those sockets
 * to registerAnswerMedia: it closes the previous media, fills sockToOther_ and localToSock_, and
 * registers with the handler. The relay thread then calls handleLocalData, handleTunelData and
 * endIfIdle. sdpLock_ serializes the list-changing calls, and the two map locks are held while
 * each datagram moves.
 */
#include "tunnel/media/RTPSessionImpl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sstream>

#include "tunnel/config/IConfig.h"
#include "tunnel/log/Logging.h"
#include "tunnel/media/AddressKey.h"
#include "tunnel/media/BridgeRTPHandler.h"
#include "tunnel/media/PortPool.h"
#include "tunnel/media/SdpDocument.h"
#include "tunnel/sip/SiteSide.h"

namespace tunnel {
namespace {

// Limits how many pool pairs are tried per line; each pair that fails to bind uses up one attempt.
constexpr int kOpenAttempts = 20;
// A datagram larger than this buffer is truncated by recv, but it is still consumed.
constexpr size_t kDropSize = 2048;
const char* const kRtpAvp = "RTP/AVP";

// Returns a non-blocking, close-on-exec UDP socket bound on all interfaces, or -1. On a failed
// bind the socket is closed so no descriptor leaks.
int OpenBound(int port) {
    int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    // Where each datagram arrived: the relay takes a party's datagrams only
    // on the party's side.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Asks the kernel for the bound port. It returns 0 if that fails, and callers treat 0 as nothing
// to free.
int BoundPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// Consumes one pending datagram so the socket stops reporting readable.
void DropDatagram(int socket) {
    uint8_t discard[kDropSize];
    (void)::recv(socket, discard, sizeof discard, MSG_DONTWAIT);
}

// Reads one datagram and throws it away, showing its sender to `filter`.
void DropDatagram(int socket, DatagramFilter& filter) {
    uint8_t discard[kDropSize];
    iovec piece{discard, sizeof discard};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    DatagramOrigin origin;
    alignas(cmsghdr) char control[kOriginControlSize];
    // The origin is set up before recvmsg and read back after it.
    PrepareOrigin(message, origin, control);
    // If nothing could be read, the filter is never shown an origin.
    if (::recvmsg(socket, &message, MSG_DONTWAIT) < 0) return;
    ReadOrigin(message, origin);
    filter.accept(origin);
}

// Matches any 127.x loopback address, or any address for which SourceLatch::InterfaceOf returns a
// nonzero interface.
bool OnThisHost(const std::string& address) {
    return address.rfind("127.", 0) == 0 || SourceLatch::InterfaceOf(address) != 0;
}

// The ports of the open sockets among `sockets`, for a log line.
std::string PortList(const std::vector<int>& sockets) {
    std::ostringstream ports;
    for (int socket : sockets)
        if (socket >= 0) ports << (ports.tellp() > 0 ? "," : "") << BoundPort(socket);
    return ports.str();
}

template <class T>
void WriteList(std::ostream& out, const std::vector<T>& list) {
    out << "[";
    for (size_t i = 0; i < list.size(); ++i) out << (i ? "," : "") << list[i];
    out << "]\n";
}

template <class M, class Shown>
void WriteMap(std::ostream& out, const M& map, Shown shown) {
    out << "[";
    bool first = true;
    for (const auto& [key, value] : map) {
        out << (first ? "" : ",") << key << "=" << shown(value);
        first = false;
    }
    out << "]\n";
}

}  // namespace

MediaContext MediaContext::service() {
    // This range applies when no configuration exists; otherwise getPortRange may overwrite it.
    uint16_t first = 10000, last = 10500;
    int64_t idleLimitMs = kDefaultIdleLimitMs;
    if (auto config = getConfig()) {
        config->getPortRange(first, last);
        // The configured timeout is in seconds. A value of 0 yields a limit of 0, which endIfIdle
        // treats as disabled.
        idleLimitMs = static_cast<int64_t>(config->getMediaTimeout()) * 1000;
    }
    return MediaContext{&PortPool::instance(), &BridgeRTPHandler::instance(), first, last, idleLimitMs};
}

int64_t IdleClockMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // A reading of 12 s and 345678901 ns gives 12345 ms.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

RtpSessionHolder createRtpSession(MTObjects::THolder<ITunnel> tunnel) {
    LP_SCOPE("createRtpSession");
    try {
        // A null tunnel yields an empty holder, as does any exception caught below.
        if (!tunnel) return {};
        return RtpSessionHolder(new RTPSessionImpl(std::move(tunnel), MediaContext::service()));
    }
    LP_CATCH_ALL
    return {};
}

void collectMediaAddresses(const SdpDocument& sdp, std::vector<std::string>& keys) {
    const std::string session = sdp.sessionAddress();
    // Lines without their own address use the session address. If there is none, their keys are
    // just the port.
    const std::string prefix = session.empty() ? "" : session + ":";
    for (size_t i = 0; i < sdp.mediaCount(); ++i) {
        const SdpDocument::Media line = sdp.media(i);
        long rtcp = -1;
        // Only RTP/AVP lines get an RTCP key, which defaults to port + 1: 49170 gives 49171.
        if (line.protocol == kRtpAvp) {
            rtcp = static_cast<long>(line.port) + 1;
            if (line.rtcp) {
                long value = 0;
                size_t at = 0;
                // Reads the leading digits of the a=rtcp value, stopping at the first non-digit or
                // once the value reaches 65536. "53020 IN IP4 A" gives 53020; a value with no
                // leading digit gives 0.
                while (at < line.rtcp->size() && std::isdigit(static_cast<unsigned char>((*line.rtcp)[at])) && value < 65536)
                    value = value * 10 + ((*line.rtcp)[at++] - '0');
                rtcp = value;
            }
        }
        // A line's own address takes precedence. With address A and port 49170 the keys are
        // "A:49170" and "A:49171".
        const std::string base = line.address ? *line.address + ":" : prefix;
        keys.push_back(base + std::to_string(line.port));
        if (rtcp >= 0) keys.push_back(base + std::to_string(rtcp));
    }
}

RTPSessionImpl::RTPSessionImpl(MTObjects::THolder<ITunnel> tunnel, const MediaContext& context)
    : context_(context), link_(tunnel ? tunnel->link() : PeerLinkHolder()) {
    // A tunnel without a link of its own: a private one, which no tunnel's
    // packets name, around the connection it holds now.
    if (!link_) {
        link_ = new PeerLink("", 0);
        if (tunnel) link_->setConnection(tunnel->currentConnection());
    }
}

// Closes pending and registered sockets, returns their pairs to the pool, and removes the session
// from the handler.
RTPSessionImpl::~RTPSessionImpl() { endOfSession(); }

MTObjects::THolder<RTPSessionImpl> RTPSessionImpl::self() { return MTObjects::THolder<RTPSessionImpl>(this); }

// The port is read before close because a closed descriptor can no longer be asked. Because
// setUsed ignores odd ports, only the RTP socket frees its pair.
void RTPSessionImpl::closeAndFree(int socket) {
    if (socket < 0) return;
    const int port = BoundPort(socket);
    ::close(socket);
    if (port) context_.pool->setUsed(port, false);
}

bool RTPSessionImpl::openLineSockets(bool withRtcp, Variant variant) {
    LP_METHOD("RTPSessionImpl::openMediaSockets");
    // The pool does not mark a pair until both ports are bound. A pair that fails to bind stays
    // free, and the pool's advancing cursor hands out a different pair on the next try.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int port = context_.pool->allocate(context_.firstPort, context_.lastPort);
        // 0 means the range has no free pair left.
        if (port == 0) {
            LP_LOG(LogSeverity::Error, 1, "No available ports");
            return false;
        }
        const int rtp = OpenBound(port);
        if (rtp < 0) {
            LP_LOG(LogSeverity::Log, 3, "Port " << port << " is busy, another is taken");
            continue;
        }
        int rtcp = -1;
        if (withRtcp) {
            // RTCP always uses port + 1. If that port is busy, the RTP socket is closed and the
            // pair is never marked.
            rtcp = OpenBound(port + 1);
            if (rtcp < 0) {
                LP_LOG(LogSeverity::Critical, 0, "Port " << port + 1 << " is busy");
                ::close(rtp);
                continue;
            }
        }
        // RTP is pushed before RTCP so that each socket sits at the same index as its key from
        // collectMediaAddresses.
        newOfferSockets_.push_back(rtp);
        if (rtcp >= 0) newOfferSockets_.push_back(rtcp);
        // Only local offers record one port per line. rewriteAnswer later puts these ports into
        // the tunnel's answer.
        if (variant == Variant::LocalOffer) newOfferMediaPorts_.push_back(port);
        // The pair is marked only once both of its sockets are bound.
        context_.pool->setUsed(port, true);
        return true;
    }
    LP_LOG(LogSeverity::Critical, 0, kOpenAttempts << " attempts for opening socket. FAILED");
    return false;
}

bool RTPSessionImpl::openMediaSockets(SdpDocument& sdp, Variant variant, const std::string& interfaceAddress) {
    // The tunnel's offer is rewritten to point at this interface, so the local party sends to the
    // relay.
    if (variant == Variant::TunnelOffer) sdp.setSessionAddress(interfaceAddress);
    for (size_t i = 0; i < sdp.mediaCount(); ++i) {
        const SdpDocument::Media line = sdp.media(i);
        const bool rtpAvp = line.protocol == kRtpAvp;
        // A port of 0 marks a refused line; no socket is opened for it.
        if (variant == Variant::TunnelOffer && line.port == 0) {
            // One placeholder per key the line yields, so sockets and keys stay in step.
            newOfferSockets_.push_back(-1);
            if (rtpAvp) newOfferSockets_.push_back(-1);
            continue;
        }
        if (!openLineSockets(rtpAvp, variant)) return false;
        if (variant == Variant::TunnelOffer) {
            // The line's RTP socket is second from last when an RTCP socket was also opened, and
            // last otherwise.
            const int port = BoundPort(newOfferSockets_[newOfferSockets_.size() - (rtpAvp ? 2 : 1)]);
            sdp.setMediaPort(i, static_cast<unsigned long>(port));
            sdp.replaceMediaAddress(i, interfaceAddress);
            // The relay's RTCP is always on port + 1, which is the default, so the a=rtcp
            // attribute is removed.
            if (rtpAvp) sdp.removeRtcpAttribute(i);
        }
    }
    return true;
}

void RTPSessionImpl::releasePending() {
    // closeAndFree skips the -1 placeholders.
    for (int socket : newOfferSockets_) closeAndFree(socket);
    newOfferSockets_.clear();
    newOfferAddresses_.clear();
    newOfferMediaPorts_.clear();
    newOfferAnnounced_.clear();
    newOfferHeld_ = false;
    newOfferRinging_ = false;
    context_.handler->forgetOffer(this);
}

void RTPSessionImpl::releaseMedia() {
    LP_SCOPE("RTPSessionImpl::releaseMedia");
    try {
        std::lock_guard guard(sdpLock_);
        releasePending();
    }
    LP_CATCH_ALL
}

void RTPSessionImpl::setLocalSource(const std::string& address) {
    LP_SCOPE("RTPSessionImpl::setLocalSource");
    try {
        std::lock_guard guard(sdpLock_);
        localSource_ = address;
    }
    LP_CATCH_ALL
}

void RTPSessionImpl::offerRinging() {
    LP_SCOPE("RTPSessionImpl::offerRinging");
    try {
        std::lock_guard guard(sdpLock_);
        // Ringing only matters while an offer is pending. Touching restarts the wait, and from
        // then on the limit is kRingingIdleFactor times longer.
        if (newOfferSockets_.empty()) return;
        newOfferRinging_ = true;
        touch();
    }
    LP_CATCH_ALL
}

void RTPSessionImpl::refuseOffer() {
    // Half the media relayed is no call: what was opened goes back to the
    // pool, and the call is refused rather than set up without its audio.
    LP_METHOD("RTPSessionImpl::openMediaSockets");
    LP_LOG(LogSeverity::Error, 0, "No relay ports for the offer: the call is refused");
    releasePending();
}

// Relaxed ordering is enough because the idle check reads only this value.
void RTPSessionImpl::touch() { lastActivityMs_.store(IdleClockMs(), std::memory_order_relaxed); }

void RTPSessionImpl::reportDropped() {
    LP_METHOD("RTPSessionImpl::handleLocalData");
    // Runs under sockToOtherLock_, which replaceRegisteredMedia already holds.
    for (const auto& [socket, stream] : sockToOther_) {
        if (stream.latch.dropped() == 0) continue;
        LP_LOG(LogSeverity::Trace, 5,
               "Relay port " << BoundPort(socket) << " dropped " << stream.latch.dropped()
                             << " datagrams from senders other than its party, the first from "
                             << stream.latch.firstDropped());
        if (stream.latch.misrouted())
            LP_LOG(LogSeverity::Log, 1,
                   "Relay port " << BoundPort(socket) << " dropped " << stream.latch.misrouted()
                                 << " forged datagrams (a source on the phone system's side that came in on another "
                                    "interface), the first from "
                                 << stream.latch.firstMisrouted());
    }
}

void RTPSessionImpl::replaceRegisteredMedia() {
    {
        // Holding both while the sockets close: a datagram in flight on one
        // of them has finished, and no thread finds them after this.
        std::scoped_lock guard(sockToOtherLock_, localToSockLock_);
        reportDropped();
        sockToOther_.clear();
        localToSock_.clear();
        for (int socket : registeredSockets_) {
            if (socket < 0) continue;
            // The socket leaves the handler before it is closed and its pair is freed.
            context_.handler->removeSocket(socket);
            closeAndFree(socket);
        }
    }
    registeredSockets_.clear();
    // Keys are erased once the sockets are gone, outside the datagram locks.
    for (const std::string& key : registeredAddresses_) context_.handler->eraseKey(link_.Get(), key, this);
    registeredAddresses_.clear();
}

// The answer settles the pending offer: its sockets become the session's
// media. What arrives on socket i from the local party of local[i] goes to
// far[i]; what the tunnel brings for local[i] leaves through socket i. Each
// address is looked up before the relay can find the session by it, so no
// datagram meets half a registration.
void RTPSessionImpl::registerAnswerMedia(const std::vector<std::string>& far, std::vector<std::string> local,
                                         const std::string& announced, bool held) {
    replaceRegisteredMedia();
    // newOfferSockets_ still holds the same descriptors. Callers clear it before calling
    // releasePending so that these sockets stay open.
    registeredSockets_ = newOfferSockets_;
    held_ = held;
    idledOut_ = false;
    touch();
    auto holder = self();
    const int announcedInterface = SourceLatch::InterfaceOf(announced);
    // Each stream's party, read before the relay thread is kept waiting for
    // the map. An address on the site's side of this host is one the party
    // sends from: nothing translates it on the way here.
    std::vector<SourceLatch> latches;
    const bool sourceOnThisHost = OnThisHost(localSource_);
    // Sockets beyond the far list get no stream.
    for (size_t i = 0; i < registeredSockets_.size() && i < far.size(); ++i) {
        // A missing local entry gives an empty party.
        const std::string party = i < local.size() ? local[i] : "";
        // Strips the port: "A:49170" becomes "A". With no colon, rfind returns npos and the whole
        // string is kept.
        const std::string partyAddress = party.substr(0, party.rfind(':'));
        const bool known = SiteSide::System().holds(partyAddress);
        const bool onThisHost = sourceOnThisHost || OnThisHost(partyAddress);
        latches.emplace_back(party, announced, announcedInterface, localSource_, known, onThisHost, &SiteSide::System());
    }
    {
        std::lock_guard guard(sockToOtherLock_);
        for (size_t i = 0; i < latches.size(); ++i)
            if (registeredSockets_[i] >= 0)
                sockToOther_.insert_or_assign(registeredSockets_[i], Stream{far[i], latches[i]});
    }
    for (size_t i = 0; i < registeredSockets_.size() && i < far.size(); ++i)
        if (registeredSockets_[i] >= 0) context_.handler->addSocket(registeredSockets_[i], holder);
    registeredAddresses_ = std::move(local);
    for (size_t i = 0; i < registeredSockets_.size() && i < registeredAddresses_.size(); ++i) {
        if (registeredSockets_[i] < 0) continue;
        {
            std::lock_guard guard(localToSockLock_);
            // The map entry is written before addKey, so a datagram arriving from the tunnel under
            // this key finds its socket.
            localToSock_[registeredAddresses_[i]] = registeredSockets_[i];
        }
        context_.handler->addKey(link_.Get(), registeredAddresses_[i], holder);
    }
}

void RTPSessionImpl::endLocked() {
    // The caller holds sdpLock_. The pending offer is dropped first, then the agreed media.
    releasePending();
    replaceRegisteredMedia();
    answerMediaPorts_.clear();
    held_ = false;
}

void RTPSessionImpl::endOfSession() {
    LP_SCOPE("RTPSessionImpl::endOfSession");
    try {
        LP_LOG(LogSeverity::Trace, 5, "EndOfSession");
        std::lock_guard guard(sdpLock_);
        endLocked();
    }
    LP_CATCH_ALL
}

bool RTPSessionImpl::endIfIdle(int64_t nowMs) {
    LP_SCOPE("RTPSessionImpl::endIfIdle");
    try {
        std::lock_guard guard(sdpLock_);
        // A limit of 0 or less turns off idle ending altogether.
        if (context_.idleLimitMs <= 0) return false;
        size_t sockets = 0;
        for (int socket : registeredSockets_) sockets += socket >= 0;
        if (sockets == 0) return endIfUnanswered(nowMs);
        // With the default 300000 ms, a held call may stay silent for 3600000 ms, one hour.
        const int64_t limit = held_ ? context_.idleLimitMs * kHeldIdleFactor : context_.idleLimitMs;
        // Measured from the last touch: an SDP, a relayed datagram, or ringing.
        const int64_t idle = nowMs - lastActivityMs_.load(std::memory_order_relaxed);
        if (idle < limit) return false;
        LP_LOG(LogSeverity::Log, 2,
               "Relay session of a " << (held_ ? "held " : "") << "call with no media either way for " << idle / 1000
                                     << " s: its parties are taken for gone, relay ports "
                                     << PortList(registeredSockets_) << " given back");
        endLocked();
        idledOut_ = true;
        return true;
    }
    LP_CATCH_ALL
    return false;
}

// An offer's sockets relay nothing before its answer; the answer, or a
// callee being alerted, is what shows that a party is still there.
bool RTPSessionImpl::endIfUnanswered(int64_t nowMs) {
    LP_METHOD("RTPSessionImpl::endIfIdle");
    const bool pending = std::any_of(newOfferSockets_.begin(), newOfferSockets_.end(), [](int s) { return s >= 0; });
    if (!pending) return false;
    // Once ringing, 300000 ms × 12 gives the offer an hour to be answered.
    const int64_t limit = newOfferRinging_ ? context_.idleLimitMs * kRingingIdleFactor : context_.idleLimitMs;
    const int64_t waited = nowMs - lastActivityMs_.load(std::memory_order_relaxed);
    if (waited < limit) return false;
    LP_LOG(LogSeverity::Log, 2,
           "Relay session of a call whose offer saw no answer for " << waited / 1000 << " s"
                                                                    << (newOfferRinging_ ? " while it rang" : "")
                                                                    << ": its parties are taken for gone, relay ports "
                                                                    << PortList(newOfferSockets_) << " given back");
    endLocked();
    idledOut_ = true;
    return true;
}

void RTPSessionImpl::rewriteAnswer(SdpDocument& sdp, const std::string& interfaceAddress,
                                   const std::vector<int>& ports) {
    sdp.setSessionAddress(interfaceAddress);
    // Ports are indexed by media line; lines beyond the end of ports are left as they are.
    for (size_t i = 0; i < sdp.mediaCount() && i < ports.size(); ++i) {
        const SdpDocument::Media line = sdp.media(i);
        // Refused lines keep port 0.
        if (line.port == 0) continue;
        sdp.setMediaPort(i, static_cast<unsigned long>(ports[i]));
        if (line.protocol == kRtpAvp) sdp.removeRtcpAttribute(i);
        sdp.replaceMediaAddress(i, interfaceAddress);
    }
}

void RTPSessionImpl::setLocalSdp(const std::string& /*interfaceAddress*/, std::string& text, bool isOffer) {
    LP_SCOPE("RTPSessionImpl::setLocalSdp");
    try {
        // Parsing happens before the lock is taken, and unreadable SDP leaves the session
        // unchanged.
        auto sdp = SdpDocument::parse(text);
        if (!sdp) {
            LP_LOG(LogSeverity::Critical, 0, "SDP not readable, media not relayed");
            return;
        }
        std::lock_guard guard(sdpLock_);
        touch();
        if (isOffer) {
            LP_LOG(LogSeverity::Trace, 5, "SetLocalSdp: offer");
            // A new offer closes the previous pending offer's sockets, while the agreed media
            // keeps relaying until this offer is answered.
            releasePending();
            // Local offers are not rewritten, and setLocalSdp never writes text back.
            offerFailed_ = !openMediaSockets(*sdp, Variant::LocalOffer, "");
            if (offerFailed_) {
                refuseOffer();
                return;
            }
            context_.handler->watchOffer(self());
            collectMediaAddresses(*sdp, newOfferAddresses_);
            newOfferHeld_ = sdp->onHold();
        } else {
            LP_LOG(LogSeverity::Trace, 5, "SetLocalSdp: answer");
            std::vector<std::string> local;
            collectMediaAddresses(*sdp, local);
            // The far addresses come from the tunnel's offer and the local ones from this answer.
            // The announced address is the one the tunnel offer was rewritten to.
            registerAnswerMedia(newOfferAddresses_, std::move(local), newOfferAnnounced_,
                                newOfferHeld_ || sdp->onHold());
            // Emptied first so that releasePending does not close the sockets just registered.
            newOfferSockets_.clear();
            releasePending();
            // A local answer leaves nothing for repeatTunnelAnswer to rewrite.
            answerMediaPorts_.clear();
        }
        printSessionInfo();
    }
    LP_CATCH_ALL
}

void RTPSessionImpl::setTunnelSdp(const std::string& interfaceAddress, std::string& text, bool isOffer) {
    LP_SCOPE("RTPSessionImpl::setTunnelSdp");
    try {
        auto sdp = SdpDocument::parse(text);
        if (!sdp) {
            LP_LOG(LogSeverity::Critical, 0, "SDP not readable, media not relayed");
            return;
        }
        std::lock_guard guard(sdpLock_);
        touch();
        if (isOffer) {
            LP_LOG(LogSeverity::Trace, 5, "SetTunnelSdp: offer");
            releasePending();
            // Collected before openMediaSockets rewrites the SDP, so these remain the far party's
            // addresses rather than the relay's.
            collectMediaAddresses(*sdp, newOfferAddresses_);
            newOfferHeld_ = sdp->onHold();
            offerFailed_ = !openMediaSockets(*sdp, Variant::TunnelOffer, interfaceAddress);
            if (offerFailed_) {
                refuseOffer();
                return;
            }
            context_.handler->watchOffer(self());
            newOfferAnnounced_ = interfaceAddress;
        } else {
            LP_LOG(LogSeverity::Trace, 5, "SetTunnelSdp: answer");
            std::vector<std::string> far;
            collectMediaAddresses(*sdp, far);
            // The local addresses are those of the local offer, and the far ones come from this
            // answer.
            registerAnswerMedia(far, newOfferAddresses_, interfaceAddress, newOfferHeld_ || sdp->onHold());
            rewriteAnswer(*sdp, interfaceAddress, newOfferMediaPorts_);
            // Kept so that a repeat of this answer gets the same ports.
            answerMediaPorts_ = newOfferMediaPorts_;
            newOfferSockets_.clear();
            releasePending();
        }
        // Both tunnel offers and tunnel answers go back out rewritten.
        text = sdp->print();
        LP_LOG(LogSeverity::Trace, 5, "SetTunnelSdp: modified SDP:\r\n" << text);
        printSessionInfo();
    }
    LP_CATCH_ALL
}

void RTPSessionImpl::repeatTunnelAnswer(const std::string& interfaceAddress, std::string& text) {
    LP_SCOPE("RTPSessionImpl::repeatTunnelAnswer");
    try {
        auto sdp = SdpDocument::parse(text);
        std::lock_guard guard(sdpLock_);
        // With no previous tunnel answer the text is left unchanged.
        if (!sdp || answerMediaPorts_.empty()) return;
        rewriteAnswer(*sdp, interfaceAddress, answerMediaPorts_);
        text = sdp->print();
        LP_LOG(LogSeverity::Trace, 5, "SetTunnelSdp: modified SDP:\r\n" << text);
    }
    LP_CATCH_ALL
}

bool RTPSessionImpl::handleLocalData(int socket) {
    LP_SCOPE("RTPSessionImpl::handleLocalData");
    try {
        // Read before the lock. A null connection means the peer bridge is away.
        const ConnectionHolder connection = link_->connection();
        std::lock_guard guard(sockToOtherLock_);
        auto found = sockToOther_.find(socket);
        if (found == sockToOther_.end()) {
            LP_LOG(LogSeverity::Trace, 5, "Destination is not found for socket:" << socket);
            DropDatagram(socket);
            return false;
        }
        Stream& stream = found->second;
        // What the latch made of the datagram read, if one was read.
        struct Verdict final : DatagramFilter {
            explicit Verdict(DatagramFilter& inner) : latch(inner) {}
            bool accept(const DatagramOrigin& origin) override {
                taken = latch.accept(origin) ? 1 : 0;
                return taken == 1;
            }
            DatagramFilter& latch;
            // Stays -1 if accept is never called.
            int taken = -1;
        } verdict(stream.latch);
        bool sent = false;
        if (connection)
            sent = connection->sendRtp(socket, stream.far, &verdict);
        else
            DropDatagram(socket, verdict);  // the peer is away
        // Only media that reaches the office keeps the call: while the office
        // is away the party's sending does not, so an office that stays away
        // for the idle limit ends the call, as silence does.
        if (verdict.taken == 1 && connection) touch();
        // Checking for a count of exactly 1 logs only the first stranger.
        if (verdict.taken == 0 && stream.latch.dropped() == 1)
            LP_LOG(LogSeverity::Trace, 5,
                   "Relay port " << BoundPort(socket) << " drops datagrams from " << stream.latch.firstDropped()
                                 << ": not the party of its stream");
        if (verdict.taken == 0 && stream.latch.misrouted() == 1)
            LP_LOG(LogSeverity::Log, 1,
                   "Relay port " << BoundPort(socket) << " drops datagrams from " << stream.latch.firstMisrouted()
                                 << ": a source on the phone system's side that came in on another interface is forged");
        return sent;
    }
    LP_CATCH_ALL
    return false;
}

bool RTPSessionImpl::handleTunelData(std::string_view key, const uint8_t* data, size_t size) {
    LP_SCOPE("RTPSessionImpl::handleTunelData");
    try {
        std::lock_guard guard(localToSockLock_);
        auto found = localToSock_.find(key);
        // Both unknown keys and placeholder sockets end up here.
        if (found == localToSock_.end() || found->second < 0) {
            LP_LOG(LogSeverity::Trace, 5, "Socket is not found for:" << key);
            return false;
        }
        sockaddr_in target;
        if (!ParseAddressKey(key, target)) return false;
        // Non-blocking, with no SIGPIPE; sending 0 bytes or failing counts as not sent.
        if (::sendto(found->second, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target),
                     sizeof target) <= 0)
            return false;
        // Only a delivered datagram counts as activity.
        touch();
        return true;
    }
    LP_CATCH_ALL
    return false;
}

void RTPSessionImpl::printSessionInfo() {
    LP_SCOPE("RTPSessionImpl::printSessionInfo");
    try {
        LP_LOG(LogSeverity::Trace, 5, [&] {
            std::ostringstream out;
            out << "NewOfferSockets:";
            WriteList(out, newOfferSockets_);
            out << "newOfferAddresses:";
            WriteList(out, newOfferAddresses_);
            out << "newOfferMediaPorts:";
            WriteList(out, newOfferMediaPorts_);
            out << "registeredSockets:";
            WriteList(out, registeredSockets_);
            out << "registeredAddresses:";
            WriteList(out, registeredAddresses_);
            {
                // The two map locks are taken one after the other, never both at once.
                std::lock_guard guard(sockToOtherLock_);
                out << "sockToOther:";
                WriteMap(out, sockToOther_, [](const Stream& stream) -> const std::string& { return stream.far; });
            }
            std::lock_guard guard(localToSockLock_);
            out << "localToSock:";
            WriteMap(out, localToSock_, [](int socket) { return socket; });
            return out.str();
        }());
    }
    LP_CATCH_ALL
}

// Takes no lock and counts only real sockets, not placeholders.
size_t RTPSessionImpl::openSocketCount() const {
    size_t count = 0;
    for (int socket : newOfferSockets_) count += socket >= 0;
    for (int socket : registeredSockets_) count += socket >= 0;
    return count;
}

}  // namespace tunnel
