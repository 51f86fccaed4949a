#pragma once
// The phone engine's operations as the window and GuiEvents call them. One
// engine object lives for the whole process; every operation is called on the
// window's thread. Sound devices are named by the sound layer's device ids
// (empty: the system's default device).
#include <string>
#include <vector>

#include "app/core/LoginParams.h"

class IPresenceCollector;
struct TunnelInfo;

class IPhoneEngine {
public:
    virtual ~IPhoneEngine() = default;

    virtual void initializeSound(const std::string& captureDevice, const std::string& playbackDevice,
                                 const std::string& ringDevice) = 0;
    virtual bool Initialize(int localSipPort, int firstRtpPort, int lastRtpPort, const char* stunServer,
                            int registrationTime, int registrationRetryTime) = 0;
    // Ends the engine; its last step posts the engine-stopped event to the dispatcher.
    virtual void Stop() = 0;
    virtual void UnregisterPhone() = 0;
    virtual void preRegisterPhone(LoginParams& params) = 0;
    virtual void postRegisterPhone(LoginParams& params) = 0;

    // line: 0-2.
    [[nodiscard]] virtual bool makeCall(int line, const char* destination) = 0;
    [[nodiscard]] virtual bool makePickupCall(int line, const char* destination, const char* callId) = 0;
    virtual void makeBackOfficeCall(const char* destination) = 0;
    virtual void acceptCall(int line) = 0;
    virtual void cancelCall(int line) = 0;
    // True when the call was asked to hold (hold) or to come back: a
    // connected call for a hold, one held from this side for the other.
    [[nodiscard]] virtual bool holdCall(int line, bool hold) = 0;
    // Mutes the window's current line.
    virtual void muteCall(bool mute) = 0;
    virtual void recordCall(int line, bool record) = 0;
    virtual void setVolume(int volume) = 0;
    virtual void BXfer(int line, const char* destination) = 0;
    virtual void AXfer(int line, int otherLine) = 0;
    virtual void divertToVM(int line, const char* user, const char* server, int port) = 0;
    // digit: 0-9, 10 "*", 11 "#", 12-15 A-D.
    virtual void sendDtmf(int line, int digit) = 0;

    virtual void playDialtone(int line) = 0;
    virtual void playAlerting(int line) = 0;
    virtual void playRinging(int line) = 0;
    virtual void playBusy() = 0;
    // line: -1 for the tone that belongs to no line.
    virtual void stopPlaying(int line) = 0;

    // host may be null.
    virtual void configureBridge(TunnelInfo& info, int port, const char* host) = 0;
    virtual void setDtmfOptions(bool rfc2833, bool inBand, bool sipInfo, int payloadType) = 0;
    virtual void setCodecs(const std::vector<std::string>& codecNames) = 0;
    virtual void setSuppressEarlySounds(bool suppress) = 0;
    virtual IPresenceCollector* getPresenceCollector() = 0;
    virtual void setPresenceCollector(IPresenceCollector* collector) = 0;
    // The STUN state of the line's settings (1-4, 0 before any check).
    virtual int getStunState() = 0;
    virtual bool isRegistered() = 0;
};
