#pragma once
// The face of a call that the SIP side uses: sessions, SDP, INFO and REFER.
// All of it runs on the stack thread or is handed to it.
#include <cstdint>
#include <string>

#include "engine/mtobjects/THolder.h"
#include "engine/sip/AppDialogSet.h"
#include "engine/sip/CallInfo.h"
#include "engine/sip/UserAgent.h"
#include "engine/sip/UserProfile.h"

class ICall;
class IRTPCall;

class ISIPCall : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual std::string GetText() = 0;
    virtual MTObjects::THolder<ICall> GetCall() = 0;
    virtual MTObjects::THolder<IRTPCall> GetRTPCall() = 0;
    virtual void StartInvite(const char* target) = 0;
    virtual void StartInviteWithReplaces(const char* target, const std::string& replaces) = 0;
    [[nodiscard]] virtual bool ReferWithReplaces(MTObjects::THolder<ISIPCall> other) = 0;
    [[nodiscard]] virtual bool Refer(const char* target) = 0;
    virtual sip::SharedUserProfile GetUserProfile() = 0;
    virtual void SetServerSession(sip::ServerInviteSessionHandle h) = 0;
    virtual void SetClientSession(sip::ClientInviteSessionHandle h) = 0;
    // Makes a new dialog set for the call; returns the one it had before.
    virtual sip::AppDialogSetHandle CreateDialogSet() = 0;
    virtual sip::InviteSessionHandle GetInviteSession() = 0;
    virtual sip::AppDialogSetHandle GetDialogSetHandle() = 0;
    // The local SDP; right after an offer was taken, the answer to it.
    virtual sip::Contents BuildLocalSdp() = 0;
    // Takes the peer's offer (offer true) or answer. 0 when used; else the
    // status an offer is refused with (488 unusable, 503 no local resource)
    // or 488 for an answer naming nothing this side can use. A refused SDP
    // changes nothing.
    virtual int SetRemoteSdp(const sip::Contents& sdp, bool offer) = 0;
    // Whether a new call's offer can be answered at all, before anything
    // rings: 0 when it may, else the status it is refused with (488). A
    // media address given as a host name passes; it is looked up later.
    virtual int CheckOffer(const sip::Contents& sdp) = 0;
    virtual void Reoffer() = 0;
    // The host name that opening the call's media now would need as an
    // address (a STUN server named by host name); empty when none. It is
    // looked up off the stack thread and handed in with SetHostAddress
    // before the media opens there.
    virtual std::string HostToLookUpBeforeMedia() = 0;
    // A host's address as it was looked up; 0 when it did not resolve.
    virtual void SetHostAddress(const std::string& host, uint32_t address) = 0;
    virtual void SetCallInfo(CallInfo info) = 0;
    virtual void OnAnswerProvided() = 0;
    // The offer of a new incoming call cannot be answered: Accept refuses the
    // call with status instead (at once when an accept is already waiting).
    virtual void OnAnswerFailed(int status) = 0;
    [[nodiscard]] virtual bool SendInfoDTMF(int event, int durationMs, int methods) = 0;
    [[nodiscard]] virtual bool SendInfo(const sip::Contents& body) = 0;
    virtual bool OnInfoResult(sip::InviteSessionHandle h, const sip::Message& response) = 0;
    virtual void OnInfoReceived(sip::InviteSessionHandle h, const sip::Message& request) = 0;

protected:
    ~ISIPCall() override = default;
};
