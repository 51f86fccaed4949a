#pragma once
// One dialog's relay sockets and the two maps that pair them with the far
// party's and the local party's streams. Offers open sockets; the answer
// that completes an offer registers them, replacing (and closing) the media
// agreed before, so a re-offer moves the call to new ports only once it is
// answered.
//
// A relay socket takes datagrams only from the local party of its stream
// (SourceLatch); strangers' datagrams are dropped and counted. A session whose
// agreed media carries nothing either way for the idle limit (a held call:
// kHeldIdleFactor times as long) has lost its parties: the relay thread ends
// it and its ports go back to the pool. While the peer bridge is away, what
// the local party sends does not count: a peer that stays away for the idle
// limit ends the session too. So does a session without agreed
// media whose offer has seen no answer for the idle limit (the INVITE was
// lost with its tunnel, or nobody answers it); once the callee is alerted,
// kRingingIdleFactor times as long.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/conn/ITunnel.h"
#include "tunnel/media/IRtpSession.h"
#include "tunnel/media/SourceLatch.h"

namespace tunnel {

class BridgeRTPHandler;
class PortPool;
class SdpDocument;

// How long agreed media may carry nothing before its session is ended.
inline constexpr int64_t kDefaultIdleLimitMs = 300 * 1000;
// A held call may be silent both ways (no music, no RTCP) for this many times as long.
inline constexpr int64_t kHeldIdleFactor = 12;
// An offer whose callee is alerted may wait this many times as long for its
// answer: far past any ring limit, and still bounded.
inline constexpr int64_t kRingingIdleFactor = 12;

// Where a session takes its ports and whom it registers with.
struct MediaContext {
    PortPool* pool;
    BridgeRTPHandler* handler;
    int firstPort;
    int lastPort;
    int64_t idleLimitMs = kDefaultIdleLimitMs;
    // The service's pool, handler, configured range and idle limit.
    static MediaContext service();
};

class RTPSessionImpl final : public IRtpSession {
public:
    RTPSessionImpl(MTObjects::THolder<ITunnel> tunnel, const MediaContext& context);
    ~RTPSessionImpl() override;

    void setLocalSdp(const std::string& interfaceAddress, std::string& sdp, bool isOffer) override;
    void setTunnelSdp(const std::string& interfaceAddress, std::string& sdp, bool isOffer) override;
    void repeatTunnelAnswer(const std::string& interfaceAddress, std::string& sdp) override;
    void setLocalSource(const std::string& address) override;
    void releaseMedia() override;
    void offerRinging() override;
    void endOfSession() override;
    bool offerFailed() const override { return offerFailed_; }
    bool idledOut() const override { return idledOut_; }
    bool IsValidImpl() const override { return true; }

    // A relay socket is readable (relay thread).
    bool handleLocalData(int socket);
    // A datagram from the tunnel for the local party's stream `key`.
    bool handleTunelData(std::string_view key, const uint8_t* data, size_t size);
    void printSessionInfo();
    // Ends the session when its agreed media has carried nothing for its
    // limit at `nowMs` (a monotonic clock in milliseconds, IdleClockMs), or
    // when it has no agreed media and its offer has waited as long for an
    // answer; true when it did. Relay thread.
    bool endIfIdle(int64_t nowMs);

    // Sockets this session holds open; for tests.
    size_t openSocketCount() const;

private:
    enum class Variant { LocalOffer, TunnelOffer };
    // A relay socket's far end, and the only senders it takes datagrams from.
    struct Stream {
        std::string far;
        SourceLatch latch;
    };
    bool openMediaSockets(SdpDocument& sdp, Variant variant, const std::string& interfaceAddress);
    bool openLineSockets(bool withRtcp, Variant variant);
    void replaceRegisteredMedia();
    void registerAnswerMedia(const std::vector<std::string>& far, std::vector<std::string> local,
                             const std::string& announced, bool held);
    void releasePending();
    bool endIfUnanswered(int64_t nowMs);
    void endLocked();
    void refuseOffer();
    void touch();
    // Logs and forgets the strangers the agreed media's sockets refused.
    void reportDropped();
    void closeAndFree(int socket);
    void rewriteAnswer(SdpDocument& sdp, const std::string& interfaceAddress, const std::vector<int>& ports);
    MTObjects::THolder<RTPSessionImpl> self();

    const MediaContext context_;
    // The peer bridge the call goes to: the session sends through the
    // connection it holds at each datagram, so a reconnect of that bridge
    // carries the call on.
    PeerLinkHolder link_;

    std::vector<int> newOfferSockets_;  // -1: placeholder of a refused (port 0) line
    std::vector<std::string> newOfferAddresses_;
    std::vector<int> newOfferMediaPorts_;
    std::vector<int> registeredSockets_;
    std::vector<std::string> registeredAddresses_;
    std::vector<int> answerMediaPorts_;  // the ports the last tunnel answer was rewritten to
    bool offerFailed_ = false;
    // The address the local party was told to send to, for the pending offer
    // and for the agreed media; and whether either side's SDP holds the call.
    std::string newOfferAnnounced_;
    bool newOfferHeld_ = false;
    // Where the local party's last offer or answer came from.
    std::string localSource_;
    bool newOfferRinging_ = false;
    bool held_ = false;

    // The SDP-side operations and the idle check of the relay thread take
    // turns on the lists above.
    mutable std::mutex sdpLock_;
    std::atomic<int64_t> lastActivityMs_{0};
    std::atomic<bool> idledOut_{false};

    // Each held while a datagram is moved through its sockets, so a socket
    // is closed only when no thread is using it.
    mutable std::mutex sockToOtherLock_;
    std::map<int, Stream> sockToOther_;
    mutable std::mutex localToSockLock_;
    std::map<std::string, int, std::less<>> localToSock_;
};

// The address keys of an SDP in media-line order: per line its RTP key and,
// for "RTP/AVP", its RTCP key.
void collectMediaAddresses(const SdpDocument& sdp, std::vector<std::string>& keys);

// The clock of the idle limit: monotonic milliseconds, cheap to read per datagram.
int64_t IdleClockMs();

}  // namespace tunnel
