/*
 * Turns each window action into the matching IPhoneEngine call, passing line numbers and strings
 * through unchanged. Besides forwarding, it keeps the login's user, server and port under
 * loginLock_. preLogin stores them, Logout clears them, and DivertToVMail reads them to address
 * the voice-mail diversion.
 */
#include "app/core/GuiEvents.h"

#include "app/core/IPhoneEngine.h"
#include "platform/Log.h"

bool GuiEvents::MakeCall(int line, const char* destination) { return engine_.makeCall(line, destination); }

bool GuiEvents::MakePickupCall(int line, const char* destination, const char* callId) {
    return engine_.makePickupCall(line, destination, callId);
}

void GuiEvents::HangUp(int line) { engine_.cancelCall(line); }

void GuiEvents::AcceptCall(int line) { engine_.acceptCall(line); }

bool GuiEvents::HoldCall(int line, bool hold) { return engine_.holdCall(line, hold); }

void GuiEvents::BlindTransfer(int line, const char* destination) { engine_.BXfer(line, destination); }

void GuiEvents::DivertToVMail(int line) {
    // Copied under the lock and used after it is released, so the engine call never runs with
    // loginLock_ held. Before any login, or after Logout, it passes empty strings and port 0.
    std::string user, server;
    int port;
    {
        std::lock_guard guard(loginLock_);
        user = user_;
        server = server_;
        port = port_;
    }
    engine_.divertToVM(line, user.c_str(), server.c_str(), port);
}

void GuiEvents::AttendedTransfer(int line, int otherLine) { engine_.AXfer(line, otherLine); }

// engine_.muteCall takes only the mute flag, so the line argument is ignored.
void GuiEvents::MuteCall(int, bool mute) { engine_.muteCall(mute); }

void GuiEvents::RecordCall(int line, bool record) { engine_.recordCall(line, record); }

void GuiEvents::SetVolume(int volume) { engine_.setVolume(volume); }

void GuiEvents::SendDtmf(int line, int digit) { engine_.sendDtmf(line, digit); }

void GuiEvents::Logout() {
    platform::Log(1, "GuiEvent - Logout()\n");
    // The registration is ended before the stored login is cleared.
    engine_.UnregisterPhone();
    std::lock_guard guard(loginLock_);
    user_.clear();
    server_.clear();
    port_ = 0;
}

void GuiEvents::preLogin(LoginParams& params) {
    platform::Log(1, "GuiEvent - preLogin()\n");
    // Forces an ordinary registration without resubscription, whatever the caller set.
    params.presenceOnly = false;
    params.resubscribe = false;
    engine_.preRegisterPhone(params);
    std::lock_guard guard(loginLock_);
    // Read after preRegisterPhone, so any values that call wrote into params are the ones kept for
    // voice mail.
    user_ = params.user;
    server_ = params.server;
    port_ = params.port;
}

void GuiEvents::postLogin(LoginParams& params) {
    platform::Log(1, "GuiEvent - postLogin()\n");
    engine_.postRegisterPhone(params);
}

void GuiEvents::DoSubscribe(LoginParams& params) {
    platform::Log(1, "GuiEvent - DoSubscribe()\n");
    // A presence-only subscription without password authentication, registered in a single pre and
    // post pass. The stored voice-mail login is left untouched.
    params.presenceOnly = true;
    params.authByPassword = false;
    engine_.preRegisterPhone(params);
    engine_.postRegisterPhone(params);
}

void GuiEvents::DoPlayDialtone(int line) {
    platform::Log(1, "GuiEvent - DoPlayDialtone() - line %i\n", line);
    engine_.playDialtone(line);
}

void GuiEvents::DoPlayAlerting(int line) {
    platform::Log(1, "GuiEvent - DoPlayAlerting() - line %i\n", line);
    engine_.playAlerting(line);
}

void GuiEvents::DoPlayRinging(int line) {
    platform::Log(1, "GuiEvent - DoPlayRinging() - line %i\n", line);
    engine_.playRinging(line);
}

void GuiEvents::DoPlayBusy() {
    platform::Log(1, "GuiEvent - DoPlayBusy()\n");
    engine_.playBusy();
}

void GuiEvents::DoStopPlaying(int line) {
    platform::Log(1, "GuiEvent - DoStopPlaying() - line %i\n", line);
    engine_.stopPlaying(line);
}

void GuiEvents::SetDtmfOptions(bool rfc2833, bool inBand, bool sipInfo, int payloadType) {
    engine_.setDtmfOptions(rfc2833, inBand, sipInfo, payloadType);
}

void GuiEvents::SetCodecs(const std::vector<std::string>& codecNames) { engine_.setCodecs(codecNames); }

void GuiEvents::ConfigureBridge(TunnelInfo& info, int port, const char* host) {
    platform::Log(1, "GuiEvent - ConfigureBridge()\n");
    engine_.configureBridge(info, port, host);
}

void GuiEvents::Shutdown() {
    platform::Log(1, "GuiEvent - Shutdown()\n");
    // Calls engine_.Stop directly and posts no dispatcher event of its own.
    engine_.Stop();
}
