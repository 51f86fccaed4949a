#pragma once
// The user's actions as the window reports them to the engine.
#include <string>
#include <vector>

#include "app/core/LoginParams.h"

struct TunnelInfo;

class IPhoneGuiEventHandler {
public:
    virtual ~IPhoneGuiEventHandler() = default;

    [[nodiscard]] virtual bool MakeCall(int line, const char* destination) = 0;
    [[nodiscard]] virtual bool MakePickupCall(int line, const char* destination, const char* callId) = 0;
    virtual void HangUp(int line) = 0;
    virtual void AcceptCall(int line) = 0;
    // False when the engine did not ask the call to change (see IPhoneEngine::holdCall).
    [[nodiscard]] virtual bool HoldCall(int line, bool hold) = 0;
    virtual void BlindTransfer(int line, const char* destination) = 0;
    // line: -1 when no line rings.
    virtual void DivertToVMail(int line) = 0;
    virtual void AttendedTransfer(int line, int otherLine) = 0;
    // The engine mutes the window's current line; line is not used.
    virtual void MuteCall(int line, bool mute) = 0;
    virtual void RecordCall(int line, bool record) = 0;
    virtual void SetVolume(int volume) = 0;
    // digit: 0-9, 10 for "*", 11 for "#".
    virtual void SendDtmf(int line, int digit) = 0;
    virtual void Logout() = 0;
    virtual void preLogin(LoginParams& params) = 0;
    virtual void postLogin(LoginParams& params) = 0;
    virtual void DoSubscribe(LoginParams& params) = 0;
    virtual void DoPlayDialtone(int line) = 0;
    virtual void DoPlayAlerting(int line) = 0;
    virtual void DoPlayRinging(int line) = 0;
    virtual void DoPlayBusy() = 0;
    virtual void DoStopPlaying(int line) = 0;
    virtual void SetDtmfOptions(bool rfc2833, bool inBand, bool sipInfo, int payloadType) = 0;
    virtual void SetCodecs(const std::vector<std::string>& codecNames) = 0;
    virtual void ConfigureBridge(TunnelInfo& info, int port, const char* host) = 0;
    virtual void Shutdown() = 0;
};
