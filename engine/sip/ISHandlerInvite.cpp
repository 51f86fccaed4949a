// The invite-session callbacks of ISHandler: every event finds its call and
// moves it through its states, its SDP offer/answer and its media.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/media/IRTPCall.h"
#include "engine/media/ISoundCapture.h"
#include "engine/media/ISoundPlayer.h"
#include "engine/sip/ICall.h"
#include "engine/sip/ILine.h"
#include "engine/sip/HostLookup.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/MediaSdp.h"
#include "engine/sip/UserAgent.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"

using MTObjects::THolder;

namespace {

struct Found {
    THolder<ISIPCall> sip;
    THolder<ICall> call;
    THolder<ICallListener> listener;
};

bool Lookup(const ISHandler& handler, const sip::InviteSessionHandle& h, Found& out) {
    out.sip = handler.FindCall(h);
    if (out.sip.IsEmpty()) return false;
    out.call = out.sip->GetCall();
    if (out.call.IsEmpty()) return false;
    out.listener = out.call->GetCallListener();
    if (out.listener.IsEmpty()) out.listener.Reset();
    return true;
}

LineSettings LineOf(const THolder<ICall>& call) {
    THolder<ILine> line = call->GetLine();
    return line.IsEmpty() ? LineSettings() : line->GetSettings();
}

void CreateDevices(const THolder<ICall>& call, const CallInfo& info) {
    THolder<ILine> line = call->GetLine();
    if (line.IsEmpty()) return;
    THolder<ISoundCapture> capture;
    THolder<ISoundPlayer> player;
    line->CreateContentHandlers(capture, player, info);
    call->SetCaptureDevice(capture);
    call->SetPlayerDevice(player);
}

void Connect(const Found& f) {
    f.call->SetState(CallStateConnected);
    if (!f.listener.IsEmpty()) f.listener->established(f.call);
    THolder<IRTPCall> media = f.sip->GetRTPCall();
    if (!media.IsEmpty()) media->StartSending();
}

// Our offer was answered with nothing this side can use: the call ends,
// its listener told why.
void RefuseAnswer(const Found& f) {
    f.call->SetState(CallStateFailedNotAcceptable);
    if (!f.listener.IsEmpty()) f.listener->RequestFailed(f.call, kRequestFailedCall, 488, nullptr);
    if (!f.call->Hangup()) platform::Log(1, "* onAnswer() the call with an unusable answer could not be ended\n");
}

// A call that takes over another (INVITE with Replaces) is answered without
// asking the user; an answer the call refuses ends it with its own status.
void AcceptReplacing(const Found& f) {
    if (!f.call->Accept())
        platform::Log(1, "* Replaces: the taking-over call was not answered (%s)\n",
                      StateName(static_cast<CallState>(f.call->GetState())));
}

// The SDP with its media's host name replaced by the address it resolved to;
// unchanged when it named an address, or a name that did not resolve.
std::string WithMediaHost(const std::string& sdp, const std::string& named, const std::string& host) {
    return host == named ? sdp : sdp::WithConnectionAddress(sdp, named, host);
}

// A host's IPv4 address: an address as written, a name as it was looked up
// off the stack thread; 0 when it has none. Text that cannot be a host name
// was never looked up and has none: it is not looked up here either, since
// this runs on the stack thread.
uint32_t AddressOf(const std::string& host, const ISHandler::Addresses& addresses) {
    uint32_t address = 0;
    if (platform::ParseIpv4(host, address)) return address;
    auto known = addresses.find(host);
    if (known != addresses.end()) return known->second;
    if (!sip::HostLookup::IsHostName(host))
        platform::Log(1, "* auto-answer: '%s' is no host name and is not looked up\n", host.c_str());
    return 0;
}

// The same host by address, so a PBX configured by name matches the address
// its requests come from; a name that does not resolve matches only itself.
bool SameHost(const std::string& host, const std::string& otherHost, const ISHandler::Addresses& addresses) {
    if (strcasecmp(host.c_str(), otherHost.c_str()) == 0) return true;
    const uint32_t a = AddressOf(host, addresses);
    return a != 0 && a == AddressOf(otherHost, addresses);
}

bool SameEndpoint(const std::string& host, int port, const std::string& otherHost, int otherPort,
                  const ISHandler::Addresses& addresses) {
    if (host.empty() || otherHost.empty()) return false;
    return (port ? port : 5060) == (otherPort ? otherPort : 5060) && SameHost(host, otherHost, addresses);
}

bool AsksAutoAnswer(const sip::Message& invite) {
    return !invite.callInfo.empty() && invite.callInfo.front().find("answer-after=0") != std::string::npos;
}

}  // namespace

int ISHandler::FailureState(int status) {
    switch (status) {
    case 404: case 410: case 604: return CallStateFailedNotFound;
    case 486: case 600: return CallStateFailedBusy;
    case 408: return CallStateFailedTimeout;
    case 403: case 603: return CallStateFailedForbidden;
    case 415: return CallStateFailedMediaType;
    case 480: return CallStateFailedUnavailable;
    case 416: case 420: case 421: case 488: case 501: case 606: return CallStateFailedNotAcceptable;
    case 487: return CallStateFailedCancelled;
    default: break;
    }
    if (status == 500 || (status >= 502 && status <= 599)) return CallStateFailedServerError;
    return CallStateNone;
}

sip::Contents ISHandler::RewriteRecordingNotice(const sip::Contents& body) {
    if (body.type != "text/plain") return body;
    const char* value = body.body == "Record: on" ? "on" : body.body == "Record: off" ? "off" : nullptr;
    if (!value) return body;
    sip::Contents out;
    out.headers = std::string("Record: ") + value;
    return out;
}

namespace {

struct Endpoint {
    std::string host;  // empty: nothing to compare, which matches nothing
    int port = 0;
};

// Everything the auto-answer decision compares, gathered once so the names
// looked up beforehand are exactly the ones it will ask about: any other
// name would be looked up on the stack thread, any extra one delays ringing.
struct AutoAnswerParties {
    Endpoint sender;
    bool tunnelled = false;
    Endpoint origin;  // who sent it into the far service; only when tunnelled
    Endpoint proxy;
    Endpoint domain;
    Endpoint outboundProxy;
};

Endpoint Configured(const std::string& text) {
    Endpoint e;
    if (text.empty() || !sip::SplitHostPort(text, e.host, e.port)) return Endpoint{};
    return e;
}

AutoAnswerParties PartiesOf(const sip::Message& invite, const LineSettings& line, const sip::SharedUserProfile& profile) {
    // Where a hop sent the request from: the address the next hop saw.
    auto from = [](const sip::ViaHop& hop) {
        Endpoint e;
        e.host = hop.received.empty() ? hop.host : hop.received;
        e.port = hop.rport ? hop.rport : hop.port;
        return e;
    };
    AutoAnswerParties parties;
    std::vector<sip::ViaHop> hops = invite.vias;
    if (hops.empty()) hops.push_back({invite.viaHost, invite.viaPort, invite.viaReceived, invite.viaRport, ""});
    parties.sender = from(hops.front());
    // Out of the line's tunnel: under the local service's hop, the hop that
    // names the tunnel, and under that whoever sent the request into the far
    // service, as that service saw it.
    parties.tunnelled = hops.size() >= 3 && hops[1].branch.find("-tunneltid-") != std::string::npos;
    if (parties.tunnelled) parties.origin = from(hops[2]);
    parties.proxy = Configured(line.proxyAddr_);
    parties.domain = Configured(line.domain_);
    if (profile && profile->hasOutboundProxy()) {
        sip::Uri proxy = profile->getOutboundProxy();
        parties.outboundProxy.host = proxy.host;
        parties.outboundProxy.port = proxy.port;
    }
    return parties;
}

}  // namespace

std::vector<std::string> ISHandler::AutoAnswerNames(const sip::Message& invite, const LineSettings& line,
                                                    const sip::SharedUserProfile& profile) {
    std::vector<std::string> names;
    if (!AsksAutoAnswer(invite)) return names;
    const AutoAnswerParties parties = PartiesOf(invite, line, profile);
    for (const Endpoint* e : {&parties.proxy, &parties.domain, &parties.outboundProxy, &parties.sender, &parties.origin}) {
        if (sip::HostLookup::IsHostName(e->host) && std::find(names.begin(), names.end(), e->host) == names.end())
            names.push_back(e->host);
    }
    return names;
}

bool ISHandler::WantsAutoAnswer(const sip::Message& invite, const LineSettings& line,
                                const sip::SharedUserProfile& profile, const Addresses& addresses) {
    if (!AsksAutoAnswer(invite)) return false;
    const AutoAnswerParties parties = PartiesOf(invite, line, profile);
    auto same = [&addresses](const Endpoint& a, const Endpoint& b) {
        return SameEndpoint(a.host, a.port, b.host, b.port, addresses);
    };
    const bool fromProxy = same(parties.sender, parties.proxy) || same(parties.sender, parties.outboundProxy);
    // The tunnel carries what anyone sends it; only the phone system may
    // have the call answered.
    if (fromProxy && parties.tunnelled) {
        if (same(parties.origin, parties.domain)) return true;
        platform::Log(1, "* onNewSession() auto-answer from %s:%d through the tunnel ignored: not the line's phone system\n",
                      parties.origin.host.c_str(), parties.origin.port);
        return false;
    }
    if (fromProxy || same(parties.sender, parties.domain)) return true;
    platform::Log(1, "* onNewSession() auto-answer from %s:%d ignored: not the line's proxy\n", parties.sender.host.c_str(),
                  parties.sender.port);
    return false;
}

void ISHandler::onNewSession(sip::ServerInviteSessionHandle h, const sip::Message& invite) {
    Found f;
    if (!Lookup(*this, h, f)) {
        // A Replaces naming no dialog of ours: "no such call" (RFC 3891).
        if (h.ua) h.ua->reject(h, invite.hasReplaces ? 481 : 404);
        return;
    }
    LineSettings line = LineOf(f.call);
    CallInfo info;
    info.lineDisplayName = line.displayName_;
    info.lineUser = line.user_;
    info.remoteDisplayName = invite.from.displayName;
    info.remoteUser = invite.from.uri.user;
    info.toDisplayName = invite.to.displayName;
    info.toUser = invite.to.uri.user;
    info.referredByUser = invite.hasReferredBy ? invite.referredBy.uri.user : std::string();

    if (invite.hasReplaces) {
        info.incoming = f.call->GetCallInfo().incoming;
        info.autoAnswer = false;
        f.sip->SetCallInfo(info);
        f.sip->SetServerSession(h);
        return;
    }
    if (!invite.body.empty()) {
        if (int refused = f.sip->CheckOffer(sip::Contents{"application/sdp", invite.body})) {
            // It would ring, and could only fail once answered: nobody hears
            // of it, and the caller learns why at once.
            EraseCall(h.getId());
            if (h.ua) h.ua->reject(h, refused);
            return;
        }
    }
    f.sip->SetServerSession(h);
    if (h.ua) h.ua->provisional(h, 180);
    info.incoming = true;
    // Whether it may be answered at once can need the phone system's
    // configured name as an address: the names are looked up off the stack
    // thread, and the call (its ringing, then its offer) waits behind them.
    auto addresses = std::make_shared<Addresses>();
    const sip::SharedUserProfile profile = f.sip->GetUserProfile();
    for (const std::string& name : AutoAnswerNames(invite, line, profile)) {
        resolving_.Run(h.getId(), name, [addresses, name](const std::string& host) {
            uint32_t address = 0;
            (*addresses)[name] = platform::ParseIpv4(host, address) ? address : 0;
        });
    }
    resolving_.Run(h.getId(), std::string(), [this, h, invite, line, profile, info, addresses](const std::string&) mutable {
        Found now;  // the call may have ended meanwhile
        if (!Lookup(*this, h, now)) return;
        now.call->SetState(CallStateIncoming);
        info.autoAnswer = WantsAutoAnswer(invite, line, profile, *addresses);
        now.sip->SetCallInfo(info);
        CreateDevices(now.call, info);
        THolder<ILine> lineFace = now.call->GetLine();
        if (!lineFace.IsEmpty()) {
            THolder<ILineListener> lineListener = lineFace->GetLineListener();
            if (!lineListener.IsEmpty()) lineListener->newCall(lineFace, now.call);
        }
        if (!now.listener.IsEmpty()) now.listener->ringing(now.call);
    });
}

void ISHandler::onNewSession(sip::ClientInviteSessionHandle h, const sip::Message& response) {
    Found f;
    if (!Lookup(*this, h, f)) {
        if (h.ua) h.ua->endSession(h);
        return;
    }
    f.sip->SetClientSession(h);
    LineSettings line = LineOf(f.call);
    CallInfo info;
    info.lineDisplayName = line.displayName_;
    info.lineUser = line.user_;
    info.remoteDisplayName = response.to.displayName;
    info.remoteUser = response.to.uri.user;
    f.sip->SetCallInfo(info);
    CreateDevices(f.call, info);
    f.call->SetState(CallStateOutgoing);
    if (!f.listener.IsEmpty()) f.listener->dialing(f.call);
    // Hung up while only 100 Trying had come: the dialog now exists, end it.
    if (f.call->IsHangupRequested() && h.ua) h.ua->endSession(h);
}

void ISHandler::onFailure(sip::ClientInviteSessionHandle h, const sip::Message& response) {
    if (response.isRequest) return;
    Found f;
    if (!Lookup(*this, h, f)) return;
    f.call->SetState(FailureState(response.status));
    const char* warning = response.warningText.empty() ? nullptr : response.warningText.c_str();
    if (!f.listener.IsEmpty()) f.listener->RequestFailed(f.call, kRequestFailedCall, response.status, warning);
}

void ISHandler::onEarlyMedia(sip::ClientInviteSessionHandle h, const sip::Message&, const std::string& sdp) {
    const std::string named = sdp::MediaAddress(sdp);
    resolving_.Run(h.getId(), named, [this, h, sdp, named](const std::string& host) {
        Found f;
        if (!Lookup(*this, h, f)) return;
        // An unusable early answer only goes unheard; the final answer decides.
        f.sip->SetRemoteSdp(sip::Contents{"application/sdp", WithMediaHost(sdp, named, host)}, false);
    });
}

// Connecting waits behind an answer whose host is being looked up, so the
// call starts sending with the answer applied, as it does without a lookup.
void ISHandler::onConnected(sip::ClientInviteSessionHandle h, const sip::Message&) {
    resolving_.Run(h.getId(), std::string(), [this, h](const std::string&) {
        Found f;
        if (!Lookup(*this, h, f)) return;
        // A call hung up before the answer never connects: the answer is ended.
        if (f.call->IsHangupRequested()) {
            if (h.ua) h.ua->endSession(h);
            return;
        }
        Connect(f);
    });
}

void ISHandler::onConnectedConfirmed(sip::InviteSessionHandle h, const sip::Message&) {
    resolving_.Run(h.getId(), std::string(), [this, h](const std::string&) {
        Found f;
        if (!Lookup(*this, h, f)) return;
        // Ended already (the answer in the ACK was refused): it never connects.
        if (f.call->IsHangupRequested()) return;
        Connect(f);
    });
}

void ISHandler::onTerminated(sip::InviteSessionHandle h, sip::TerminatedReason reason, const sip::Message*) {
    Found f;
    bool usable = Lookup(*this, h, f);
    EraseCall(h.getId());
    if (!usable) return;
    switch (reason) {
    case sip::TerminatedReason::PeerEnded:
    case sip::TerminatedReason::Cancelled:
        f.call->SetState(CallStateEnded);
        break;
    case sip::TerminatedReason::EndedLocally: {
        // A transfer or a failure (an offer or answer refused) stays the call's outcome.
        int s = f.call->GetState();
        if (s != CallStateTransferred && s < CallStateFailedNotFound) f.call->SetState(CallStateEndedLocally);
        break;
    }
    case sip::TerminatedReason::Failed:
        break;
    }
    if (!f.listener.IsEmpty()) f.listener->ended(f.call);
    THolder<IRTPCall> media = f.sip->GetRTPCall();
    if (!media.IsEmpty()) media->CloseMedia();
}

ISHandler::SdpArrival ISHandler::ArrivalOf(const sip::Message& msg) {
    SdpArrival arrival;
    arrival.isRequest = msg.isRequest;
    arrival.newCall = msg.isRequest && msg.toTag.empty();
    arrival.hasReplaces = msg.isRequest && msg.hasReplaces;
    arrival.isAck = msg.isRequest && msg.method == "ACK";
    return arrival;
}

void ISHandler::LookUpMediaHost(const sip::InviteSessionHandle& h) {
    THolder<ISIPCall> call = FindCall(h);
    if (call.IsEmpty()) return;
    const std::string name = call->HostToLookUpBeforeMedia();
    if (name.empty()) return;
    resolving_.Run(h.getId(), name, [this, h, name](const std::string& host) {
        THolder<ISIPCall> now = FindCall(h);
        uint32_t address = 0;
        if (!now.IsEmpty()) now->SetHostAddress(name, platform::ParseIpv4(host, address) ? address : 0);
    });
}

// An SDP is used once the host its media names is an address: looked up off
// the stack thread when it is a name, its call's later events waiting behind it.
// So is the STUN server its media may open through.
void ISHandler::onOffer(sip::InviteSessionHandle h, const sip::Message& msg, const std::string& sdp) {
    const SdpArrival arrival = ArrivalOf(msg);
    const std::string named = sdp::MediaAddress(sdp);
    LookUpMediaHost(h);
    resolving_.Run(h.getId(), named, [this, h, arrival, sdp, named](const std::string& host) {
        ApplyOffer(h, arrival, WithMediaHost(sdp, named, host));
    });
}

void ISHandler::ApplyOffer(sip::InviteSessionHandle h, const SdpArrival& arrival, const std::string& sdp) {
    Found f;
    if (!Lookup(*this, h, f)) return;
    if (int refused = f.sip->SetRemoteSdp(sip::Contents{"application/sdp", sdp}, true)) {
        // A new call (its INVITE has no To tag yet) is refused when it is
        // accepted; a re-offer is refused at once and the call goes on.
        if (arrival.newCall) {
            f.sip->OnAnswerFailed(refused);
            if (arrival.hasReplaces) AcceptReplacing(f);
        } else if (h.ua) {
            h.ua->refuseOffer(h, refused);
        }
        return;
    }
    sip::Contents answer = f.sip->BuildLocalSdp();
    if (h.ua) h.ua->provideAnswer(h, answer);
    f.sip->OnAnswerProvided();
    // An INVITE with Replaces takes over a call already answered: accept it.
    if (arrival.hasReplaces) {
        f.call->SetState(CallStateConnected);
        AcceptReplacing(f);
    }
}

void ISHandler::onAnswer(sip::InviteSessionHandle h, const sip::Message& msg, const std::string& sdp) {
    const SdpArrival arrival = ArrivalOf(msg);
    const std::string named = sdp::MediaAddress(sdp);
    resolving_.Run(h.getId(), named, [this, h, arrival, sdp, named](const std::string& host) {
        ApplyAnswer(h, arrival, WithMediaHost(sdp, named, host));
    });
}

void ISHandler::ApplyAnswer(sip::InviteSessionHandle h, const SdpArrival& arrival, const std::string& sdp) {
    Found f;
    if (!Lookup(*this, h, f)) return;
    if (f.sip->SetRemoteSdp(sip::Contents{"application/sdp", sdp}, false) != 0) {
        RefuseAnswer(f);
        return;
    }
    if (!arrival.isAck) return;
    int s = f.call->GetState();
    if (s == CallStateNone || s == CallStateIncoming || s == CallStateOutgoing || s == CallStateConnected) {
        f.call->SetState(CallStateConnected);
        if (!f.listener.IsEmpty()) f.listener->established(f.call);
    }
    THolder<IRTPCall> media = f.sip->GetRTPCall();
    if (!media.IsEmpty()) media->StartSending();
}

void ISHandler::onOfferRequired(sip::InviteSessionHandle h, const sip::Message& msg) {
    Found f;
    if (!Lookup(*this, h, f)) return;
    sip::SharedUserProfile profile = f.sip->GetUserProfile();
    std::string proxy = profile && profile->hasOutboundProxy() ? profile->getOutboundProxy().host : std::string();
    const SdpArrival arrival = ArrivalOf(msg);
    LookUpMediaHost(h);
    resolving_.Run(h.getId(), proxy, [this, h, arrival](const std::string& host) {
        // A proxy name that did not resolve, or that is no host name at all:
        // the local address is the one toward the default route.
        uint32_t address = 0;
        MakeOffer(h, arrival, platform::ParseIpv4(host, address) ? host : std::string());
    });
}

void ISHandler::MakeOffer(sip::InviteSessionHandle h, const SdpArrival& arrival, const std::string& host) {
    Found f;
    if (!Lookup(*this, h, f)) return;
    THolder<IRTPCall> media = f.sip->GetRTPCall();
    if (media.IsEmpty() || !media->OpenMediaOffering(host)) {
        // No port pair to offer from.
        if (arrival.newCall) {
            f.sip->OnAnswerFailed(503);
            if (arrival.hasReplaces) AcceptReplacing(f);
        } else if (h.ua) {
            h.ua->refuseOffer(h, 500);
        }
        return;
    }
    if (arrival.hasReplaces) {
        f.call->SetState(CallStateConnected);
        sip::Contents offer = f.sip->BuildLocalSdp();
        if (h.ua) h.ua->provideAnswer(h, offer);
        f.sip->OnAnswerProvided();
        AcceptReplacing(f);
        return;
    }
    // The offer goes in our 2xx: with the accept of a new call, at once for a re-INVITE.
    sip::Contents offer = f.sip->BuildLocalSdp();
    if (h.ua) h.ua->provideAnswer(h, offer);
    f.sip->OnAnswerProvided();
}

void ISHandler::onOfferRejected(sip::InviteSessionHandle h, const sip::Message*) {
    Found f;
    if (!Lookup(*this, h, f)) return;
    int s = f.call->GetState();
    if (s == CallStateHoldPending) f.call->SetState(CallStateConnected);
    else if (s == CallStateUnholdPending) f.call->SetState(CallStateLocalHold);
}

void ISHandler::onInfo(sip::InviteSessionHandle h, const sip::Message& info) {
    Found f;
    if (!Lookup(*this, h, f)) {
        if (h.ua) h.ua->respondInfo(h, 488);
        return;
    }
    if (h.ua) h.ua->respondInfo(h, 200);
    f.sip->OnInfoReceived(h, info);
}

void ISHandler::onInfoSuccess(sip::InviteSessionHandle h, const sip::Message& response) {
    Found f;
    if (!Lookup(*this, h, f)) return;
    f.sip->OnInfoResult(h, response);
}

void ISHandler::onInfoFailure(sip::InviteSessionHandle h, const sip::Message& response) {
    Found f;
    if (!Lookup(*this, h, f)) return;
    f.sip->OnInfoResult(h, response);
}

void ISHandler::onRefer(sip::InviteSessionHandle, const sip::Message&) {
    // A transfer the peer asks for is not carried out: left unanswered here,
    // the user agent declines it and the call goes on.
}

void ISHandler::onReferRejected(sip::InviteSessionHandle h, const sip::Message& response) {
    if (response.isRequest) return;
    Found f;
    if (!Lookup(*this, h, f)) return;
    if (!f.listener.IsEmpty()) f.listener->RequestFailed(f.call, kRequestFailedTransfer, response.status, nullptr);
}
