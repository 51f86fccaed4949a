#pragma once
// One dialog's relay sockets and the two maps that pair them with the far
// party's and the local party's streams. Offers open sockets; the answer
// that completes an offer registers them, replacing (and closing) the media
// agreed before, so a re-offer moves the call to new ports only once it is
// answered.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/conn/ITunnel.h"
#include "tunnel/media/IRtpSession.h"

namespace tunnel {

class BridgeRTPHandler;
class PortPool;
class SdpDocument;

// Where a session takes its ports and whom it registers with.
struct MediaContext {
    PortPool* pool;
    BridgeRTPHandler* handler;
    int firstPort;
    int lastPort;
    // The service's pool, handler and configured range.
    static MediaContext service();
};

class RTPSessionImpl final : public IRtpSession {
public:
    RTPSessionImpl(MTObjects::THolder<ITunnel> tunnel, const MediaContext& context);
    ~RTPSessionImpl() override;

    void setLocalSdp(const std::string& interfaceAddress, std::string& sdp, bool isOffer) override;
    void setTunnelSdp(const std::string& interfaceAddress, std::string& sdp, bool isOffer) override;
    void repeatTunnelAnswer(const std::string& interfaceAddress, std::string& sdp) override;
    void releaseMedia() override;
    void endOfSession() override;
    bool offerFailed() const override { return offerFailed_; }
    bool IsValidImpl() const override { return true; }

    // A relay socket is readable (relay thread).
    bool handleLocalData(int socket);
    // A datagram from the tunnel for the local party's stream `key`.
    bool handleTunelData(std::string_view key, const uint8_t* data, size_t size);
    void printSessionInfo();

    // Sockets this session holds open; for tests.
    size_t openSocketCount() const;

private:
    enum class Variant { LocalOffer, TunnelOffer };
    bool openMediaSockets(SdpDocument& sdp, Variant variant, const std::string& interfaceAddress);
    bool openLineSockets(bool withRtcp, Variant variant);
    void replaceRegisteredMedia();
    void registerAnswerMedia(const std::vector<std::string>& far, std::vector<std::string> local);
    void refuseOffer();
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
    std::vector<int> answerMediaPorts_;
    bool offerFailed_ = false;  // the ports the last tunnel answer was rewritten to

    // Each held while a datagram is moved through its sockets, so a socket
    // is closed only when no thread is using it.
    mutable std::mutex sockToOtherLock_;
    std::map<int, std::string> sockToOther_;
    mutable std::mutex localToSockLock_;
    std::map<std::string, int, std::less<>> localToSock_;
};

// The address keys of an SDP in media-line order: per line its RTP key and,
// for "RTP/AVP", its RTCP key.
void collectMediaAddresses(const SdpDocument& sdp, std::vector<std::string>& keys);

}  // namespace tunnel
