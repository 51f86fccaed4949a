#pragma once
// The media path of one call: its RTP/RTCP socket pair, codec negotiation,
// the send tick and the receive path, DTMF (in band and RFC 2833) and the
// call's sound devices.
//
// How a call object uses it:
//   - The call makes one CallMedia, passing itself as the ICallMediaOwner, and
//     keeps it (THolder<CallMedia>) for its whole life.
//   - The call's own IRTPCall operations forward one to one to the CallMedia.
//     The RTP engine is given the call's face (ICallMediaOwner::GetRTPCallFace),
//     so the engine's threads keep the call alive while they run a pass, and the
//     call forwards OnSendTick/OnReceive/GetRTPSocket/... to the CallMedia.
//   - After construction the call sets the telephone-event format from the
//     line (SetTelephoneEventFormat) when the line has RFC 2833 on.
//   - Building an SDP: NextLocalSdpMedia() gives the local media to write and
//     raises the origin version for the next one. A remote SDP becomes a
//     MediaDescription handed to OpenMediaAnswering.
//   - SendInfoDTMF queues in-band/RFC 2833 digits here and asks the owner to
//     send the SIP INFO (SendDtmfByInfo) for method 2.
//   - ICall's device operations map to SetCaptureDevice/SetPlayerDevice/
//     SetAudioTap/SetTonePlayer and the getters (mute and volume go to the
//     device the getter returns).
//   - The call must call CloseMedia before it goes away; the destructor only
//     frees what CloseMedia would have freed as a last resort.
// Listener events (dtmfReceived, sendLevel, receiveLevel, a lost sound device) go through the owner,
// which holds the listener and the ICall face the events name. They are raised
// on the media threads with no lock of the media held.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/codecs/IMSRTPCodec.h"
#include "engine/codecs/IMSRTPCodecFactory.h"
#include "engine/media/DtmfDetector.h"
#include "engine/media/DtmfQueue.h"
#include "engine/media/IAudioTap.h"
#include "engine/media/IFilePlayer.h"
#include "engine/media/IRTPCall.h"
#include "engine/media/ISoundCapture.h"
#include "engine/media/ISoundPlayer.h"
#include "engine/media/MediaDescription.h"
#include "engine/media/RTPPacket.h"
#include "engine/media/StunBindSocket.h"
#include "engine/media/TelephoneEvent.h"
#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/LineSettings.h"
#include "engine/mtobjects/LockedMap.h"
#include "engine/mtobjects/THolder.h"
#include "platform/NetworkInfo.h"
#include "platform/UdpSocket.h"

// What the media path needs from the call that owns it. Called on the SIP
// thread, the caller's thread and the media threads; never with a media lock held.
class ICallMediaOwner {
public:
    // The face the RTP engine holds while the media is open (the call's own).
    virtual MTObjects::THolder<IRTPCall> GetRTPCallFace() = 0;
    // The owning line's settings: useLocalIP_, stunAddr_, codecs, dtmfPayload_.
    virtual LineSettings GetLineSettings() = 0;
    // "host" or "host:port" (3478 when absent) of the STUN server for this call.
    virtual std::string GetStunServer() = 0;
    // The IPv4 address of a host the media needs as one (the STUN server, the
    // host whose route picks the local address); false when it has none. A
    // lookup may wait seconds on the system's resolver: an owner whose media
    // opens on a thread that must not wait answers without one.
    virtual bool LookUpHost(const std::string& host, uint32_t& address) { return platform::ResolveIpv4(host, address); }
    // The CallState number (3 = Connected).
    virtual int GetCallState() = 0;
    // Sends the digit by SIP INFO (dtmf-relay); durationMs is already clamped.
    virtual bool SendDtmfByInfo(int event, int durationMs) = 0;
    // Listener events, for the call's listener with the call's ICall face.
    virtual void ReportDtmfReceived(int method, int event, int durationMs) = 0;
    virtual void ReportSendLevel(int peak) = 0;
    virtual void ReportReceiveLevel(int peak) = 0;
    // The call's microphone or speaker went away while the call was sending
    // (raised on the media timer thread, once until sending starts again:
    // a headset that takes both with it is one loss).
    virtual void ReportSoundDeviceLost() {}

protected:
    ~ICallMediaOwner() = default;
};

class CallMedia final : public IRTPCall {
public:
    static constexpr int kPacketTimeMs = 20;
    static constexpr int kDefaultStunPort = 3478;
    static constexpr int kMinDtmfMs = 100;
    static constexpr int kMaxDtmfMs = 5000;
    // A send tick that finds itself behind sends everything due at once;
    // only a stall longer than this (a machine that stopped) skips ahead.
    static constexpr int64_t kMaxCatchUpMs = 1000;

    // network: the route and interface tables FindLocalAddress reads.
    explicit CallMedia(ICallMediaOwner& owner, platform::INetworkInfo& network = platform::SystemNetworkInfo());

    bool IsValidImpl() const override { return true; }

    // IRTPCall, in its slot order.
    bool OpenMedia(std::string host) override;
    bool OpenMediaAnswering(MediaDescription remote) override;
    bool OpenMediaOffering(std::string host) override;
    bool FindLocalAddress(std::string host) override;
    void CloseMedia() override;
    void StopSending() override;
    void StartSending() override;
    void PauseReceiving() override;
    void ResumeReceiving() override;
    bool SendInfoDTMF(int event, int durationMs, int methods) override;
    MediaDescription GetLocalMedia() override;
    bool SetRemoteMedia(MediaDescription remote) override;
    int GetRTPSocket() override { return rtpSocket_.load(std::memory_order_acquire); }
    int GetRTCPSocket() override { return rtcpSocket_.load(std::memory_order_acquire); }
    uint32_t OnSendTick(uint32_t elapsedMs) override;
    void OnReceive(int kind) override;
    double GetClockFactor() override;
    double GetLossRate() override;

    // Whether SetRemoteMedia would find at least one format of remote this
    // side can use (so an answer could name it). Changes nothing.
    bool AcceptsAnyFormat(const MediaDescription& remote);
    // While not permitted (a peer that declined our audio), StartSending does
    // nothing; forbidding also stops a running send.
    void PermitSending(bool permitted);

    // The local media for an SDP about to be built; raises the origin version
    // so the next SDP carries a higher one.
    MediaDescription NextLocalSdpMedia();
    // Replaces the local telephone-event format (payload -1: none).
    void SetTelephoneEventFormat(SL::ParamListHolder format);

    // Device slots. A capture replacement stops and restarts sending when the
    // call was sending; a player replacement pauses and resumes receiving
    // unless it was paused. Empty or invalid holders clear the slot.
    void SetCaptureDevice(MTObjects::THolder<ISoundCapture> device);
    MTObjects::THolder<ISoundCapture> GetCaptureDevice() const;
    void SetPlayerDevice(MTObjects::THolder<ISoundPlayer> device);
    MTObjects::THolder<ISoundPlayer> GetPlayerDevice() const;
    void SetAudioTap(MTObjects::THolder<IAudioTap> tap);
    MTObjects::THolder<IAudioTap> GetAudioTap() const;
    // Stops the current tone player, takes the new one and plays it at full volume.
    void SetTonePlayer(MTObjects::THolder<IFilePlayer> player);

    // Receive side of RFC 2833: the event when an event ends that was not
    // reported yet, else -1. Events outside 0-15 are ignored.
    int ParseTelephoneEvent(uint32_t timestamp, const uint8_t* payload);

    DtmfQueue& GetDtmfQueue() { return dtmfQueue_; }
    bool IsMediaOpened() const { return mediaOpened_.load(); }
    bool IsStunMapped() const { return stunMapped_.load(); }
    // The host of the STUN server that opening the media now would look up:
    // empty when the media is open already or the line does not go through STUN.
    std::string StunHostToOpenThrough();
    bool IsMediaSettled() const { return mediaSettled_.load(); }
    bool IsSending() const { return sending_.load(); }
    bool IsReceivingPaused() const { return receivingPaused_.load(); }
    MTObjects::THolder<IMSRTPCodec> GetSendingCodec() const;
    int GetDecoderCount() const { return decoders_.Count(); }
    platform::Ipv4Endpoint GetRemoteRTPAddress() const;
    // For tests: how long the STUN path waits for each answer.
    void SetStunTimeoutMs(int ms) { stunTimeoutMs_ = ms; }

protected:
    ~CallMedia() override;

private:
    using Lock = std::lock_guard<std::mutex>;
    struct PendingDtmf {
        int method;
        int event;
        int durationMs;
    };

    // The even port of a free pair, marked in use; 0 (logged) when none is free.
    int TakePortPair(int first, int last);
    bool OpenDirect(int first, int last);
    bool OpenThroughStun(int first, int last);
    void CloseSockets();
    void PortRange(int& first, int& last) const;
    void SendPacket(const RTPPacket& packet, int copies);
    // One RTP datagram; false when nothing more is waiting.
    bool ReceiveOne(int fd, const MTObjects::THolder<ISoundPlayer>& player,
                    const MTObjects::THolder<IAudioTap>& tap, int& level, PendingDtmf* events, int& eventCount);
    void DrainRtcp(int fd);
    int64_t MonotonicElapsed(uint32_t elapsedMs);
    double NextLossDraw();
    void SetLocalTelephoneEvent(SL::ParamListHolder format);

    ICallMediaOwner& owner_;
    platform::INetworkInfo& network_;
    MTObjects::THolder<IMSRTPCodecFactory> factory_;

    // Set-up operations (SIP thread, caller's thread) run one at a time.
    MTObjects::CriticalSection setupSection_;
    mutable std::mutex localLock_;
    MediaDescription local_;

    std::atomic<bool> mediaOpened_{false};
    std::atomic<bool> stunMapped_{false};
    std::atomic<bool> mediaSettled_{false};
    std::atomic<int> rtpSocket_{-1};
    std::atomic<int> rtcpSocket_{-1};
    int portPair_ = 0;
    int stunTimeoutMs_ = kStunAnswerTimeoutMs;

    // The send pass and whatever replaces what it uses (codec, header state,
    // capture start/stop) hold sendLock_: a stop waits for a running pass.
    mutable std::mutex sendLock_;
    // Held by the media timer while it reports the send level to the owner,
    // and taken by StopSending after the flag is clear: no report reaches an
    // owner after its StopSending or CloseMedia returned. Recursive, so an
    // owner that stops the call from inside the report does not wait on itself.
    std::recursive_mutex reportLock_;
    MTObjects::THolder<IMSRTPCodec> sendingCodec_;
    platform::Ipv4Endpoint remoteRtp_;
    uint32_t timestampBase_ = 0;
    uint32_t sequence_ = 0;
    uint32_t ssrc_ = 0;
    // Media ms; meaningful once positionSet_ (the first tick after a start).
    int64_t sendPosition_ = 0;
    bool positionSet_ = false;
    // A lost device was reported since sending last started.
    bool deviceLossReported_ = false;
    // The timer's elapsed ms made monotonic and 64-bit: a restarted timer or a
    // wrap continues from the last value instead of going back.
    uint32_t lastElapsed_ = 0;
    uint64_t elapsedOffset_ = 0;
    bool haveElapsed_ = false;
    uint64_t lossState_ = 0;
    std::atomic<bool> sending_{false};
    std::atomic<bool> sendPermitted_{true};
    std::atomic<bool> firstPacketMarker_{false};
    // The telephone-event payload of both directions; -1: none.
    std::atomic<int> telephoneEventPayload_{-1};
    RTPPacket sendPacket_;
    RTPPacket scratchPacket_;
    int16_t captureBuffer_[RTPPacket::kBufferSize / 2] = {};

    // The receive passes (RTP and RTCP readers) and socket closing hold recvLock_.
    mutable std::mutex recvLock_;
    // Held by a reader while it reports DTMF and the receive level, and taken
    // by CloseMedia once the sockets are closed. Recursive, so an owner that
    // closes the call from inside a report does not wait on itself.
    std::recursive_mutex receiveReportLock_;
    MTObjects::LockedMap<int, IMSRTPCodec> decoders_;
    MTObjects::THolder<IMSRTPCodec> lastDecoder_;
    int lastDecoderPayload_ = -1;
    uint32_t lastSsrc_ = 0;
    int64_t firstReceiveTimestamp_ = -1;
    std::atomic<bool> receivingPaused_{false};
    TelephoneEventState telephoneEvents_;
    DtmfDetector detector_;
    RTPPacket receivePacket_;
    int16_t decodeBuffer_[RTPPacket::kBufferSize / 2] = {};

    DtmfQueue dtmfQueue_;

    MTObjects::LockedMap<int, ISoundCapture> captureSlot_;
    MTObjects::LockedMap<int, ISoundPlayer> playerSlot_;
    MTObjects::LockedMap<int, IAudioTap> tapSlot_;
    std::mutex toneLock_;
    MTObjects::THolder<IFilePlayer> tonePlayer_;

};
