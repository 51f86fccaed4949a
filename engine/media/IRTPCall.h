#pragma once
// The media face of a call: its set-up (sockets, codec negotiation, the two
// directions) and the per-packet operations the RTP engine's threads call.
// The set-up operations have inert defaults so that objects that only take
// part in the engine's threads (test doubles, probes) need not spell them out.
#include <cstdint>
#include <string>

#include "engine/media/MediaDescription.h"
#include "engine/mtobjects/MTReferencedTypeBase.h"

class IRTPCall : public virtual MTObjects::MTReferencedTypeBase {
public:
    // Opens the socket pair toward host (empty: the default route). True when open.
    virtual bool OpenMedia(std::string /*host*/) { return false; }
    // Opens the media for a remote offer and applies it.
    virtual bool OpenMediaAnswering(MediaDescription /*remote*/) { return false; }
    // Opens the media toward host and prepares the local codec offer.
    virtual bool OpenMediaOffering(std::string /*host*/) { return false; }
    // Picks the local IPv4 address the route toward host leaves from.
    virtual bool FindLocalAddress(std::string /*host*/) { return false; }
    virtual void CloseMedia() {}
    virtual void StopSending() {}
    virtual void StartSending() {}
    virtual void PauseReceiving() {}
    virtual void ResumeReceiving() {}
    // event 0-15, methods: 1 in band, 2 SIP INFO, 4 RFC 2833.
    virtual bool SendInfoDTMF(int /*event*/, int /*durationMs*/, int /*methods*/) { return false; }
    virtual MediaDescription GetLocalMedia() { return MediaDescription(); }
    virtual bool SetRemoteMedia(MediaDescription /*remote*/) { return false; }

    virtual int GetRTPSocket() = 0;
    virtual int GetRTCPSocket() = 0;
    // Media milliseconds since the call started sending; the call sends
    // whatever packets are due by then and returns the media milliseconds
    // after elapsedMs at which its next packet is due (0: no opinion).
    virtual uint32_t OnSendTick(uint32_t elapsedMs) = 0;
    // kind 0: the RTP socket is readable, 1: the RTCP socket. The call drains it.
    virtual void OnReceive(int kind) = 0;
    // Stretches media time to the sound device's clock; 1.0 without a device.
    virtual double GetClockFactor() = 0;
    // Share of outgoing packets to drop (simulated loss); 0.0 without a device.
    virtual double GetLossRate() { return 0.0; }

protected:
    ~IRTPCall() override = default;
};
