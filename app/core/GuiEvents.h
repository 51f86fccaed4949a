#pragma once
// Forwards each action the window reports to one engine operation. A member
// of the phone engine; it keeps the user, server and port of the last login
// for the voice-mail address.
#include <mutex>
#include <string>

#include "app/core/IPhoneGuiEventHandler.h"

class IPhoneEngine;

class GuiEvents : public IPhoneGuiEventHandler {
public:
    explicit GuiEvents(IPhoneEngine& engine) : engine_(engine) {}

    bool MakeCall(int line, const char* destination) override;
    bool MakePickupCall(int line, const char* destination, const char* callId) override;
    void HangUp(int line) override;
    void AcceptCall(int line) override;
    bool HoldCall(int line, bool hold) override;
    void BlindTransfer(int line, const char* destination) override;
    void DivertToVMail(int line) override;
    void AttendedTransfer(int line, int otherLine) override;
    void MuteCall(int line, bool mute) override;
    void RecordCall(int line, bool record) override;
    void SetVolume(int volume) override;
    void SendDtmf(int line, int digit) override;
    void Logout() override;
    void preLogin(LoginParams& params) override;
    void postLogin(LoginParams& params) override;
    void DoSubscribe(LoginParams& params) override;
    void DoPlayDialtone(int line) override;
    void DoPlayAlerting(int line) override;
    void DoPlayRinging(int line) override;
    void DoPlayBusy() override;
    void DoStopPlaying(int line) override;
    void SetDtmfOptions(bool rfc2833, bool inBand, bool sipInfo, int payloadType) override;
    void SetCodecs(const std::vector<std::string>& codecNames) override;
    void ConfigureBridge(TunnelInfo& info, int port, const char* host) override;
    void Shutdown() override;

private:
    IPhoneEngine& engine_;
    // The window calls from its own thread, but a status change on the SIP
    // thread may dial through MakeCall; the stored login is kept apart.
    std::mutex loginLock_;
    std::string user_;
    std::string server_;
    int port_ = 0;
};
