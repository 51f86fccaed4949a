#pragma once
// The face of a call that the SIP side uses: sessions, SDP, INFO and REFER.
// All of it runs on the stack thread or is handed to it.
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
    virtual bool ReferWithReplaces(MTObjects::THolder<ISIPCall> other) = 0;
    virtual bool Refer(const char* target) = 0;
    virtual sip::SharedUserProfile GetUserProfile() = 0;
    virtual void SetServerSession(sip::ServerInviteSessionHandle h) = 0;
    virtual void SetClientSession(sip::ClientInviteSessionHandle h) = 0;
    // Makes a new dialog set for the call; returns the one it had before.
    virtual sip::AppDialogSetHandle CreateDialogSet() = 0;
    virtual sip::InviteSessionHandle GetInviteSession() = 0;
    virtual sip::AppDialogSetHandle GetDialogSetHandle() = 0;
    virtual sip::Contents BuildLocalSdp() = 0;
    virtual void SetRemoteSdp(const sip::Contents& sdp) = 0;
    virtual void Reoffer() = 0;
    virtual void SetCallInfo(CallInfo info) = 0;
    virtual void OnAnswerProvided() = 0;
    virtual bool SendInfoDTMF(int event, int durationMs, int methods) = 0;
    virtual bool SendInfo(const sip::Contents& body) = 0;
    virtual bool OnInfoResult(sip::InviteSessionHandle h, const sip::Message& response) = 0;
    virtual void OnInfoReceived(sip::InviteSessionHandle h, const sip::Message& request) = 0;

protected:
    ~ISIPCall() override = default;
};
