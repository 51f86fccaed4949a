#pragma once
// The engine's receiver of invite-session events, and the two registries
// through which SIP events find the engine's objects: the call map (dialog
// set id -> call) and the line map (registered contact -> line).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/mtobjects/LineSettings.h"
#include "engine/mtobjects/LockedMap.h"
#include "engine/sip/Handlers.h"
#include "engine/sip/ISIPCall.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/ResolvingQueue.h"

class ISHandler : public sip::InviteSessionHandler {
public:
    static ISHandler& Instance();
    ~ISHandler() override;

    // Registries; any thread, each under its own map's lock only.
    MTObjects::THolder<ISIPCall> FindCall(const sip::InviteSessionHandle& session) const;
    void AddCall(const sip::AppDialogSetHandle& dialogSet, MTObjects::THolder<ISIPCall> call);
    void MoveCall(const sip::AppDialogSetHandle& from, const sip::AppDialogSetHandle& to);
    void EraseCall(sip::DialogSetId id);
    MTObjects::THolder<ISIPLine> FindLine(const std::string& key) const;
    void AddLineRoute(const std::string& key, MTObjects::THolder<ISIPLine> line);
    void RemoveLineRoute(MTObjects::THolder<ISIPLine> line);
    void Clear();

    int CallCount() const { return calls_.Count(); }
    int LineRouteCount() const { return lines_.Count(); }

    // Session events (ISHandlerInvite.cpp): each finds the call of the session
    // and moves it through its states, its SDP and its media.
    void onNewSession(sip::ServerInviteSessionHandle h, const sip::Message& invite) override;
    void onNewSession(sip::ClientInviteSessionHandle h, const sip::Message& response) override;
    void onFailure(sip::ClientInviteSessionHandle h, const sip::Message& response) override;
    void onEarlyMedia(sip::ClientInviteSessionHandle h, const sip::Message& response, const std::string& sdp) override;
    void onConnected(sip::ClientInviteSessionHandle h, const sip::Message& response) override;
    void onConnectedConfirmed(sip::InviteSessionHandle h, const sip::Message& ack) override;
    void onTerminated(sip::InviteSessionHandle h, sip::TerminatedReason reason, const sip::Message* msg) override;
    void onOffer(sip::InviteSessionHandle h, const sip::Message& msg, const std::string& sdp) override;
    void onAnswer(sip::InviteSessionHandle h, const sip::Message& msg, const std::string& sdp) override;
    void onOfferRequired(sip::InviteSessionHandle h, const sip::Message& msg) override;
    void onOfferRejected(sip::InviteSessionHandle h, const sip::Message* response) override;
    void onInfo(sip::InviteSessionHandle h, const sip::Message& info) override;
    void onInfoSuccess(sip::InviteSessionHandle h, const sip::Message& response) override;
    void onInfoFailure(sip::InviteSessionHandle h, const sip::Message& response) override;
    void onRefer(sip::InviteSessionHandle h, const sip::Message& refer) override;
    void onReferRejected(sip::InviteSessionHandle h, const sip::Message& response) override;

    // A recording notice ("Record: on"/"Record: off" as a text/plain INFO body)
    // leaves as a bodiless INFO with a Record header; any other body unchanged.
    static sip::Contents RewriteRecordingNotice(const sip::Contents& body);
    // The state a failure status gives an outgoing call.
    static int FailureState(int status);
    // Auto-answer: the first Call-Info header asks for it, and the INVITE came
    // from the line's phone system or its own proxy, never from anywhere
    // else; one out of the line's tunnel must have entered it at the far end
    // from the phone system.
    // Host names are compared by address: `addresses` gives those looked up
    // already, off the stack thread (0: did not resolve), as AutoAnswerNames
    // lists them; nothing is looked up here, and a name missing there (text
    // that cannot be a host name among them) has no address.
    using Addresses = std::map<std::string, uint32_t>;
    static bool WantsAutoAnswer(const sip::Message& invite, const LineSettings& line,
                                const sip::SharedUserProfile& profile, const Addresses& addresses = {});
    // The host names the decision compares by address; none when the INVITE
    // does not ask to be answered at once.
    static std::vector<std::string> AutoAnswerNames(const sip::Message& invite, const LineSettings& line,
                                                    const sip::SharedUserProfile& profile);

    // A call's work that needs a host name looked up first waits here, off
    // the stack thread (a peer's SDP naming its media by host name, the proxy
    // an offer is made toward, a re-offer's own address, the STUN server a
    // call's media opens through).
    sip::ResolvingQueue& Resolving() { return resolving_; }

private:
    ISHandler();
    // What an offer or an answer arrived in, kept for when its SDP can be used.
    struct SdpArrival {
        bool isRequest = false;
        bool newCall = false;  // an INVITE without a To tag
        bool hasReplaces = false;
        bool isAck = false;
    };
    static SdpArrival ArrivalOf(const sip::Message& msg);
    void ApplyOffer(sip::InviteSessionHandle h, const SdpArrival& arrival, const std::string& sdp);
    void ApplyAnswer(sip::InviteSessionHandle h, const SdpArrival& arrival, const std::string& sdp);
    void MakeOffer(sip::InviteSessionHandle h, const SdpArrival& arrival, const std::string& host);
    // Queues the lookup of the host name the call's media will need when it
    // opens, ahead of the work that opens it.
    void LookUpMediaHost(const sip::InviteSessionHandle& h);

    MTObjects::LockedMap<uint32_t, ISIPCall> calls_;
    MTObjects::LockedMap<std::string, ISIPLine> lines_;
    sip::ResolvingQueue resolving_;
};
