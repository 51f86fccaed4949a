#include "engine/sip/CallImpl.h"

#include <sofia-sip/su_alloc.h>

#include "engine/media/IFilePlayer.h"
#include "engine/media/ISoundCapture.h"
#include "engine/media/ISoundPlayer.h"
#include "engine/media/MediaDescription.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/EngineHooks.h"
#include "engine/sip/HostLookup.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/InviteADS.h"
#include "engine/sip/MediaSdp.h"
#include "engine/sip/Stack.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"

using MTObjects::THolder;

namespace {

// Library work belongs to the stack thread; without a stack there is none to do.
void OnStack(const std::function<void()>& fn) { Stack::Execute(fn); }

// Seconds a caller refused for want of a local resource is asked to wait.
constexpr int kRetryAfterSeconds = 5;

// Where media may be sent: an IPv4 address. A host name was looked up before
// the SDP got here (ISHandler::Resolving); one still here did not resolve.
bool UsableRemoteAddress(const std::string& text) {
    uint32_t address = 0;
    return platform::ParseIpv4(text, address);
}

// Send and receive bits of a direction, as this side sees it.
constexpr int kSend = 1;
constexpr int kReceive = 2;

int LocalBits(const char* direction) {
    std::string d = direction;
    if (d == "sendrecv") return kSend | kReceive;
    if (d == "sendonly") return kSend;
    if (d == "recvonly") return kReceive;
    return 0;
}

// What this side may do when answering an offer with that direction: the
// peer's send is our receive and the other way round.
int AllowedBits(int offered) {
    switch (offered) {
    case sdp::kSendRecv: return kSend | kReceive;
    case sdp::kSendOnly: return kReceive;
    case sdp::kRecvOnly: return kSend;
    default: return 0;
    }
}

const char* DirectionText(int bits) {
    switch (bits) {
    case kSend | kReceive: return "sendrecv";
    case kSend: return "sendonly";
    case kReceive: return "recvonly";
    default: return "inactive";
    }
}

}  // namespace

CallImpl::CallImpl(THolder<ISIPLine> line, THolder<ICallListener> listener) : line_(line) {
    profile_ = line_.IsEmpty() ? std::make_shared<sip::UserProfile>() : line_->CreateDialogProfile();
    if (!profile_) profile_ = std::make_shared<sip::UserProfile>();
    media_ = THolder<CallMedia>(new CallMedia(*this));
    SetCallListener(listener);
    if (Stack* stack = Stack::Instance()) {
        if (stack->dum) dialogSet_ = (new InviteADS(*stack->dum, THolder<ISIPCall>(this)))->getHandle();
    }
    THolder<IBizCallFactory> factory = IBizCallFactory::Instance();
    if (!factory.IsEmpty()) factory->OnCallCreated();
    LineSettings settings = GetLineSettings();
    if (settings.dtmfType_ & kDtmfRfc2833) media_->SetTelephoneEventFormat(MakeTelephoneEventFormat(settings.dtmfPayload_));
}

CallImpl::~CallImpl() {
    media_->SetTonePlayer(THolder<IFilePlayer>());
    THolder<IBizCallFactory> factory = IBizCallFactory::Instance();
    if (!factory.IsEmpty()) factory->OnCallDestroyed();
}

void CallImpl::InstallEngineHooks() {
    EngineHooks hooks = GetEngineHooks();
    hooks.createCall = [](THolder<ISIPLine> line, THolder<ICallListener> listener) {
        CallImpl* call = new CallImpl(line, listener);
        return THolder<ISIPCall>(static_cast<ISIPCall*>(call));
    };
    hooks.openMediaOffering = [](THolder<ISIPCall> call, const std::string& host) {
        if (call.IsEmpty()) return false;
        THolder<IRTPCall> media = call->GetRTPCall();
        return !media.IsEmpty() && media->OpenMediaOffering(host);
    };
    SetEngineHooks(hooks);
}

// ---- owner of the media path ------------------------------------------------

LineSettings CallImpl::GetLineSettings() {
    if (line_.IsEmpty()) return LineSettings();
    THolder<ILine> line = line_->GetLine();
    return line.IsEmpty() ? LineSettings() : line->GetSettings();
}

std::string CallImpl::GetStunServer() {
    std::string server = GetLineSettings().stunAddr_;
    if (!server.empty()) return server;
    THolder<IBizCallFactory> factory = IBizCallFactory::Instance();
    if (factory.IsEmpty()) return server;
    THolder<IGlobals> globals = factory->GetGlobals();
    return globals.IsEmpty() ? server : globals->getStunServer();
}

bool CallImpl::LookUpHost(const std::string& host, uint32_t& address) {
    if (platform::ParseIpv4(host, address)) return true;
    if (!sip::HostLookup::IsHostName(host)) {
        platform::Log(1, "* media: '%s' is no host name and is not looked up\n", host.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(hostsLock_);
        auto known = hostAddresses_.find(host);
        if (known != hostAddresses_.end()) {
            address = known->second;
            return address != 0;
        }
    }
    // Every call, registration and subscription waits while the stack
    // thread does: there only names looked up beforehand have an address.
    if (Stack::OnStackThread()) {
        platform::Log(1, "* media: %s was not looked up beforehand and is not looked up on the stack thread\n",
                      host.c_str());
        return false;
    }
    return platform::ResolveIpv4(host, address);
}

std::string CallImpl::HostToLookUpBeforeMedia() {
    const std::string host = media_->StunHostToOpenThrough();
    return sip::HostLookup::IsHostName(host) ? host : std::string();
}

void CallImpl::SetHostAddress(const std::string& host, uint32_t address) {
    std::lock_guard<std::mutex> guard(hostsLock_);
    hostAddresses_[host] = address;
}

bool CallImpl::SendDtmfByInfo(int event, int durationMs) { return SendInfo(MakeDtmfRelayBody(event, durationMs)); }

void CallImpl::ReportDtmfReceived(int method, int event, int durationMs) {
    THolder<ICallListener> listener = GetCallListener();
    if (!listener.IsEmpty()) listener->dtmfReceived(GetCall(), method, event, durationMs);
}

void CallImpl::ReportSendLevel(int peak) {
    THolder<ICallListener> listener = GetCallListener();
    if (!listener.IsEmpty()) listener->sendLevel(GetCall(), peak);
}

void CallImpl::ReportReceiveLevel(int peak) {
    THolder<ICallListener> listener = GetCallListener();
    if (!listener.IsEmpty()) listener->receiveLevel(GetCall(), peak);
}

void CallImpl::ReportSoundDeviceLost() {
    // Raised on the media timer, which every call's sending shares: the
    // listener (which may tell the window, play a tone, log) runs on the
    // stack thread instead, as the call's other events do.
    THolder<ICallListener> listener = GetCallListener();
    if (listener.IsEmpty()) return;
    THolder<ICall> call = GetCall();
    if (!Stack::Post([listener, call] { listener->soundDeviceLost(call); }))
        platform::Log(1, "* soundDeviceLost() - not told: the SIP stack is not running\n");
}

// ---- ICall --------------------------------------------------------------------

void CallImpl::Mute(bool on) {
    THolder<ISoundCapture> d = media_->GetCaptureDevice();
    if (!d.IsEmpty()) d->SetMute(on);
}

void CallImpl::MuteSpeaker(bool on) {
    THolder<ISoundPlayer> d = media_->GetPlayerDevice();
    if (!d.IsEmpty()) d->SetMute(on);
}

bool CallImpl::IsMuted() {
    THolder<ISoundCapture> d = media_->GetCaptureDevice();
    return !d.IsEmpty() && d->IsMuted();
}

bool CallImpl::IsSpeakerMuted() {
    THolder<ISoundPlayer> d = media_->GetPlayerDevice();
    return !d.IsEmpty() && d->IsMuted();
}

int CallImpl::GetCaptureVolume() {
    THolder<ISoundCapture> d = media_->GetCaptureDevice();
    return d.IsEmpty() ? 0 : d->GetVolume();
}

int CallImpl::GetPlayerVolume() {
    THolder<ISoundPlayer> d = media_->GetPlayerDevice();
    return d.IsEmpty() ? 0 : d->GetVolume();
}

void CallImpl::SetCaptureVolume(int volume) {
    THolder<ISoundCapture> d = media_->GetCaptureDevice();
    if (!d.IsEmpty()) d->SetVolume(volume);
}

void CallImpl::SetPlayerVolume(int volume) {
    THolder<ISoundPlayer> d = media_->GetPlayerDevice();
    if (!d.IsEmpty()) d->SetVolume(volume);
}

void CallImpl::SetPlayerDevice(THolder<ISoundPlayer> player) { media_->SetPlayerDevice(player); }
void CallImpl::SetCaptureDevice(THolder<ISoundCapture> capture) { media_->SetCaptureDevice(capture); }
THolder<ISoundPlayer> CallImpl::GetPlayerDevice() { return media_->GetPlayerDevice(); }
THolder<ISoundCapture> CallImpl::GetCaptureDevice() { return media_->GetCaptureDevice(); }
void CallImpl::SetTonePlayer(THolder<IFilePlayer> player) { media_->SetTonePlayer(player); }
void CallImpl::SetAudioTap(THolder<IAudioTap> tap) { media_->SetAudioTap(tap); }
THolder<IAudioTap> CallImpl::GetAudioTap() { return media_->GetAudioTap(); }

sip::ServerInviteSessionHandle CallImpl::Server() {
    std::lock_guard<std::mutex> guard(lock_);
    return server_;
}

sip::ClientInviteSessionHandle CallImpl::Client() {
    std::lock_guard<std::mutex> guard(lock_);
    return client_;
}

bool CallImpl::Accept() {
    sip::ServerInviteSessionHandle server = Server();
    if (!server.isValid()) return false;
    if (int status = answerFailure_.load()) {
        RefuseUnanswerable(server, status);
        return false;
    }
    // Decided under the lock together with OnAnswerProvided, so an accept that
    // meets the answer being provided on the stack thread is never lost.
    bool sendNow = false;
    sip::Contents answer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (media_->IsMediaSettled() && answerProvided_.load()) {
            if (!accepted_.exchange(true)) {
                sendNow = true;
                answer = localSdp_;
            }
        } else {
            acceptPending_ = true;
        }
    }
    if (sendNow) {
        OnStack([server, answer] {
            if (server.ua) server.ua->accept(server, answer);
        });
    }
    return true;
}

void CallImpl::OnAnswerProvided() {
    bool sendNow = false;
    sip::ServerInviteSessionHandle server;
    sip::Contents answer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        server = server_;
        if (acceptPending_.load() && server.isValid() && !accepted_.exchange(true)) {
            sendNow = true;
            answer = localSdp_;
        }
        acceptPending_ = false;
        answerProvided_ = true;
    }
    if (sendNow) {
        OnStack([server, answer] {
            if (server.ua) server.ua->accept(server, answer);
        });
    }
}

void CallImpl::OnAnswerFailed(int status) {
    answerFailure_ = status;
    if (!acceptPending_.exchange(false)) return;
    sip::ServerInviteSessionHandle server = Server();
    if (server.isValid()) RefuseUnanswerable(server, status);
}

void CallImpl::RefuseUnanswerable(const sip::ServerInviteSessionHandle& server, int status) {
    // Once: the answer slot is taken, so no later accept sends a 200.
    if (accepted_.exchange(true)) return;
    platform::Log(1, "* Accept() the offer cannot be answered; refused with %d\n", status);
    SetState(ISHandler::FailureState(status));
    THolder<ICallListener> listener = GetCallListener();
    if (!listener.IsEmpty()) listener->RequestFailed(GetCall(), kRequestFailedCall, status, nullptr);
    int retryAfter = status == 503 ? kRetryAfterSeconds : 0;
    OnStack([server, status, retryAfter] {
        if (server.ua) server.ua->reject(server, status, retryAfter);
    });
}

bool CallImpl::Hangup() {
    hangupRequested_ = true;
    sip::ServerInviteSessionHandle server = Server();
    sip::ClientInviteSessionHandle client = Client();
    if (server.isValid()) {
        bool ringing = GetState() == CallStateIncoming;
        OnStack([server, ringing] {
            if (!server.ua) return;
            if (ringing) server.ua->reject(server, 486);
            else server.ua->endSession(server);
        });
        return true;
    }
    if (client.isValid()) {
        OnStack([client] {
            if (client.ua) client.ua->endSession(client);
        });
        return true;
    }
    // No dialog yet. An INVITE already sent is cancelled as soon as the
    // library can; a dialog set never used is let go (it holds the call).
    sip::AppDialogSetHandle dialogSet;
    {
        std::lock_guard<std::mutex> guard(lock_);
        dialogSet = dialogSet_;
        dialogSet_ = sip::AppDialogSetHandle();
    }
    if (dialogSet.isValid() && dialogSet.ua) dialogSet.ua->endDialogSet(dialogSet.getId());
    return true;
}

bool CallImpl::Divert(const char* target) {
    sip::ServerInviteSessionHandle server = Server();
    if (!server.isValid() || GetState() != CallStateIncoming || line_.IsEmpty()) return false;
    sip::NameAddr to = line_->MakeTargetNameAddr(target ? target : "");
    OnStack([server, to] {
        if (server.ua) server.ua->redirect(server, to);
    });
    return true;
}

bool CallImpl::Hold() {
    int expected = CallStateConnected;
    if (!state_.compare_exchange_strong(expected, CallStateHoldPending)) return false;
    Reoffer();
    return true;
}

bool CallImpl::Unhold() {
    int expected = CallStateLocalHold;
    if (!state_.compare_exchange_strong(expected, CallStateUnholdPending)) return false;
    Reoffer();
    return true;
}

bool CallImpl::RefreshMedia() {
    // A hold on its way has an offer of its own in flight.
    int s = GetState();
    if (s != CallStateConnected && s != CallStateRemoteHold && s != CallStateLocalHold) return false;
    if (!GetInviteSession().isValid()) return false;
    Reoffer();
    return true;
}

void CallImpl::Record(bool on) {
    if (!SendInfo(sip::Contents{"text/plain", on ? "Record: on" : "Record: off"}))
        platform::Log(1, "* Record() the recording notice was not sent (%s)\n",
                      StateName(static_cast<CallState>(GetState())));
}

bool CallImpl::BlindTransfer(const char* target) { return Refer(target); }

bool CallImpl::AttendedTransfer(THolder<ICall> other) {
    THolder<ISIPCall> otherSip(other.IsNull() ? nullptr : dynamic_cast<ISIPCall*>(other.Get()));
    return ReferWithReplaces(otherSip);
}

bool CallImpl::SendDTMF(int event, int durationMs, int methods) { return SendInfoDTMF(event, durationMs, methods); }

CallInfo CallImpl::GetCallInfo() {
    std::lock_guard<std::mutex> guard(lock_);
    return info_;
}

THolder<ILine> CallImpl::GetLine() { return line_.IsEmpty() ? THolder<ILine>() : line_->GetLine(); }

THolder<ICallListener> CallImpl::GetCallListener() {
    std::lock_guard<std::mutex> guard(lock_);
    return listener_;
}

void CallImpl::SetCallListener(THolder<ICallListener> listener) {
    THolder<ICallListener> old;
    std::lock_guard<std::mutex> guard(lock_);
    old = listener_;
    if (listener.IsEmpty()) listener_.Reset();
    else listener_ = listener;
}

// ---- ISIPCall -------------------------------------------------------------------

void CallImpl::StartInvite(const char* target) { StartInviteCommon(target, std::string(), true); }

void CallImpl::StartInviteWithReplaces(const char* target, const std::string& replaces) {
    // The value comes from presence data; a line break would start a header of its own.
    if (replaces.find_first_of("\r\n") != std::string::npos) {
        platform::Log(1, "* StartInviteWithReplaces() refused a value with a line break\n");
        Hangup();
        return;
    }
    StartInviteCommon(target, replaces, false);
}

void CallImpl::StartInviteCommon(const char* target, const std::string& replaces, bool setContactUser) {
    if (line_.IsEmpty()) return;
    sip::NameAddr to = line_->MakeTargetNameAddr(target ? target : "");
    sip::Contents offer = BuildLocalSdp();
    std::string contactUser = setContactUser ? GetLineSettings().user_ : std::string();
    sip::AppDialogSetHandle dialogSet = GetDialogSetHandle();
    THolder<ISIPCall> self(static_cast<ISIPCall*>(this));
    bool sent = false;
    OnStack([&] {
        sip::AppDialogSet* ads = dialogSet.get();
        if (!ads || hangupRequested_.load()) return;
        ISHandler::Instance().AddCall(dialogSet, self);
        sip::ClientInviteSessionHandle h = dialogSet.ua->makeInviteSession(ads, to, offer, contactUser, replaces);
        // A refused INVITE leaves no session whose end would take the call out of the map.
        if (h.getId() == 0) ISHandler::Instance().EraseCall(dialogSet.getId());
        else sent = true;
    });
    inviteSent_ = sent;
}

bool CallImpl::IsEstablished(const sip::InviteSessionHandle& h) {
    if (!h.isValid()) return false;
    int s = GetState();
    return s >= CallStateConnected && s <= CallStateHoldPending;
}

bool CallImpl::Refer(const char* target) {
    if (line_.IsEmpty()) return false;
    sip::NameAddr to = line_->MakeTargetNameAddr(target ? target : "");
    sip::InviteSessionHandle h = GetInviteSession();
    if (!IsEstablished(h)) return false;
    OnStack([h, to] {
        if (h.ua) h.ua->refer(h, to, std::string());
    });
    return true;
}

bool CallImpl::ReferWithReplaces(THolder<ISIPCall> other) {
    if (other.IsEmpty()) return false;
    THolder<ICall> otherCall = other->GetCall();
    sip::InviteSessionHandle mine = GetInviteSession();
    sip::InviteSessionHandle theirs = other->GetInviteSession();
    if (otherCall.IsEmpty() || !IsEstablished(mine) || !theirs.isValid()) return false;
    int s = otherCall->GetState();
    if (s < CallStateConnected || s > CallStateHoldPending) return false;
    bool done = false;
    OnStack([&] {
        if (!mine.ua) return;
        sip::NameAddr peer;
        std::string replaces;
        if (!mine.ua->dialogOf(theirs, peer, replaces)) return;
        mine.ua->refer(mine, peer, replaces);
        done = true;
    });
    return done;
}

void CallImpl::SetServerSession(sip::ServerInviteSessionHandle h) {
    std::lock_guard<std::mutex> guard(lock_);
    server_ = h;
    accepted_ = false;
}

void CallImpl::SetClientSession(sip::ClientInviteSessionHandle h) {
    std::lock_guard<std::mutex> guard(lock_);
    client_ = h;
}

sip::AppDialogSetHandle CallImpl::CreateDialogSet() {
    sip::AppDialogSetHandle fresh;
    if (Stack* stack = Stack::Instance()) {
        if (stack->dum) fresh = (new InviteADS(*stack->dum, THolder<ISIPCall>(this)))->getHandle();
    }
    std::lock_guard<std::mutex> guard(lock_);
    sip::AppDialogSetHandle old = dialogSet_;
    dialogSet_ = fresh;
    return old;
}

sip::InviteSessionHandle CallImpl::GetInviteSession() {
    std::lock_guard<std::mutex> guard(lock_);
    if (server_.isValid()) return server_;
    if (client_.isValid()) return client_;
    return sip::InviteSessionHandle();
}

sip::AppDialogSetHandle CallImpl::GetDialogSetHandle() {
    std::lock_guard<std::mutex> guard(lock_);
    return dialogSet_;
}

sip::Contents CallImpl::BuildLocalSdp() {
    PendingAnswer pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::swap(pending, pendingAnswer_);
    }
    if (pending.offeredDirection >= 0) return BuildSdpFor(pending.state, pending.offeredDirection);
    return BuildSdpFor(GetState(), -1);
}

sip::Contents CallImpl::BuildSdpFor(int state, int offeredDirection) {
    const char* direction = "sendrecv";
    switch (state) {
    case CallStateRemoteHold:
        direction = "recvonly";
        media_->ResumeReceiving();
        break;
    case CallStateLocalHold:
    case CallStateHoldPending:
        direction = "sendonly";
        media_->PauseReceiving();
        break;
    default:
        media_->ResumeReceiving();
        break;
    }
    // An answer may not take a direction the offer left out (RFC 3264).
    if (offeredDirection >= 0) direction = DirectionText(LocalBits(direction) & AllowedBits(offeredDirection));
    sip::Contents sdp{"application/sdp", sdp::Write(media_->NextLocalSdpMedia(), direction)};
    std::lock_guard<std::mutex> guard(lock_);
    localSdp_ = sdp;
    return sdp;
}

int CallImpl::CheckOffer(const sip::Contents& contents) {
    sdp::Session session;
    MediaDescription remote;
    bool usable = sdp::Parse(contents.body, session) && !session.media.empty() &&
                  session.media.front().media == "audio" && sdp::RemoteMedia(session, remote) &&
                  media_->AcceptsAnyFormat(remote);
    if (usable && !UsableRemoteAddress(remote.address) && !sip::HostLookup::IsHostName(remote.address)) usable = false;
    if (usable) return 0;
    platform::Log(1, "* CheckOffer() no usable audio in the offer\n");
    return 488;
}

int CallImpl::SetRemoteSdp(const sip::Contents& contents, bool offer) {
    sdp::Session session;
    bool parsed = sdp::Parse(contents.body, session);
    // An answer without media changes nothing, as before; an offer without
    // usable media cannot be answered.
    if (!parsed || session.media.empty()) return offer ? 488 : 0;
    MediaDescription remote;
    bool usable = session.media.front().media == "audio" && sdp::RemoteMedia(session, remote) &&
                  media_->AcceptsAnyFormat(remote);
    if (offer && usable && !UsableRemoteAddress(remote.address)) usable = false;
    if (!usable) {
        platform::Log(1, "* SetRemoteSdp() no usable audio in the %s\n", offer ? "offer" : "answer");
        return 488;
    }
    if (!UsableRemoteAddress(remote.address)) {
        // An answer naming a host that did not resolve: the call goes on,
        // and nothing is sent until an SDP names an address.
        platform::Log(1, "* SetRemoteSdp() the answer's media address '%s' is no IPv4 address\n", remote.address.c_str());
        remote.address.clear();
    }
    int d = sdp::RemoteDirection(session);
    // Audio the peer declined is not sent; the answer says so too.
    media_->PermitSending(offer ? (AllowedBits(d) & kSend) != 0 : true);
    THolder<ICallListener> listener = GetCallListener();
    THolder<ICall> self = GetCall();
    int s = GetState();
    int after = s;
    if (s == CallStateHoldPending) after = CallStateLocalHold;
    else if ((s == CallStateUnholdPending || s == CallStateRemoteHold) && d == sdp::kSendRecv) after = CallStateConnected;
    else if (s == CallStateConnected && d == sdp::kSendOnly) after = CallStateRemoteHold;
    else if (s == CallStateUnholdPending) after = CallStateLocalHold;
    if (offer) {
        // Fixed before anyone hears of the new state, which may move on at
        // once (the user holds the call as it shows connected).
        std::lock_guard<std::mutex> guard(lock_);
        pendingAnswer_ = PendingAnswer{d, after};
    }
    if (s == CallStateHoldPending) {
        SetState(after);
        if (!listener.IsEmpty()) listener->hold(self);
    } else if (after == CallStateConnected && s != CallStateConnected) {
        SetState(after);
        if (!listener.IsEmpty()) listener->established(self);
    } else if (after == CallStateRemoteHold && s != CallStateRemoteHold) {
        SetState(after);
        if (!listener.IsEmpty()) listener->held(self);
    } else if (s == CallStateUnholdPending) {
        if (!listener.IsEmpty()) listener->RequestFailed(self, kRequestFailedUnhold, 0, nullptr);
        SetState(after);
    }
    if (media_->OpenMediaAnswering(remote)) return 0;
    // No port pair, or no way to reach the peer's address.
    {
        std::lock_guard<std::mutex> guard(lock_);
        pendingAnswer_ = PendingAnswer();
    }
    return offer ? 503 : 0;
}

void CallImpl::Reoffer() {
    sip::NameAddr from = profile_ ? profile_->getDefaultFrom() : sip::NameAddr();
    const std::string domain = from.uri.host;
    // The stack thread never waits on DNS: there the domain's address is
    // looked up off the thread, below, before the local address is refreshed.
    const bool onStack = Stack::OnStackThread();
    if (!onStack) media_->FindLocalAddress(domain);
    sip::InviteSessionHandle h;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (server_.isValid()) h = server_;
        else if (client_.isValid()) h = client_;
    }
    if (!h.isValid()) return;
    // Built and sent on the stack thread, in turn with the peer's requests:
    // an offer of the peer's being answered there right now keeps its own
    // answer, and ours goes out after that answer with the next version.
    // A re-offer asked for on the stack thread itself (from a call event)
    // waits until the event is handled and its answer sent.
    THolder<ISIPCall> keep(static_cast<ISIPCall*>(this));
    auto send = [this, keep, h] {
        sip::Contents offer = BuildSdpFor(GetState(), -1);
        if (h.ua) h.ua->provideOffer(h, offer);
    };
    if (!onStack) {
        OnStack(send);
        return;
    }
    Stack::Post([this, keep, h, domain, send] {
        ISHandler::Instance().Resolving().Run(h.getId(), domain, [this, keep, send](const std::string& host) {
            // A domain that did not resolve, or that is no host name at all,
            // leaves the local address as it was.
            uint32_t address = 0;
            if (host.empty() || platform::ParseIpv4(host, address)) media_->FindLocalAddress(host);
            send();
        });
    });
}

void CallImpl::SetCallInfo(CallInfo info) {
    std::lock_guard<std::mutex> guard(lock_);
    info_ = std::move(info);
}

bool CallImpl::SendInfoDTMF(int event, int durationMs, int methods) {
    // Method 0 asks for nothing and is not a failure.
    if (methods == 0) return true;
    return media_->SendInfoDTMF(event, durationMs, methods);
}

bool CallImpl::SendInfo(const sip::Contents& body) {
    return infoQueue_.Push(body, [this](const sip::Contents& c) { return SendInfoNow(c); });
}

bool CallImpl::SendInfoNow(const sip::Contents& body) {
    if (body.Empty()) return false;
    sip::InviteSessionHandle h = GetInviteSession();
    if (!h.isValid() || !h.ua) return false;
    sip::Contents out = ISHandler::RewriteRecordingNotice(body);
    // Posted, not waited for: the queue's lock is held here, and the stack
    // thread takes it when an INFO is answered.
    if (Stack::OnStackThread()) h.ua->info(h, out);
    else Stack::Post([h, out] { h.ua->info(h, out); });
    return true;
}

bool CallImpl::OnInfoResult(sip::InviteSessionHandle, const sip::Message&) {
    infoQueue_.OnAnswered([this](const sip::Contents& c) { return SendInfoNow(c); });
    return true;
}

void CallImpl::OnInfoReceived(sip::InviteSessionHandle, const sip::Message& request) {
    if (!request.HasBody()) return;
    size_t slash = request.contentType.find('/');
    std::string subtype = slash == std::string::npos ? std::string() : request.contentType.substr(slash + 1);
    int event = ParseDtmfInfo(subtype, request.body);
    if (event < 0) return;
    THolder<ICallListener> listener = GetCallListener();
    if (!listener.IsEmpty()) listener->dtmfReceived(GetCall(), kDtmfSipInfo, event, 200);
}
