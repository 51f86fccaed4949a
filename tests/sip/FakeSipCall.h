/*
 * Gives the SIP layer a call that makes no sound and sends nothing itself. ICall and ISIPCall
 * methods either record their arguments and bump public counters that the test reads, or return
 * false, zero or empty values. On construction, and again on each CreateDialogSet, it makes an
 * InviteADS on the running stack's dum, so the SIP layer finds a dialog set through
 * GetDialogSetHandle. A server session handed in is stored and rejected at once with rejectWith.
 */
#pragma once
// A call object for SIP-layer tests: it owns a dialog set like the real call
// and records what the SIP layer asked of it. Sessions it is given are
// answered by the test.
#include <atomic>
#include <mutex>
#include <string>

#include "engine/media/IFilePlayer.h"
#include "engine/media/IRTPCall.h"
#include "engine/media/ISoundCapture.h"
#include "engine/media/ISoundPlayer.h"
#include "engine/media/IAudioTap.h"
#include "engine/sip/ICall.h"
#include "engine/sip/ISIPCall.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/InviteADS.h"
#include "engine/sip/Stack.h"

class FakeSipCall : public ICall, public ISIPCall {
public:
    // profile_ is a fresh default UserProfile when line is empty, otherwise the profile the line
    // makes for dialogs. Without a Stack instance or its dum, dialogSet_ stays a default handle.
    explicit FakeSipCall(MTObjects::THolder<ISIPLine> line)
        : line_(line), profile_(line.IsEmpty() ? std::make_shared<sip::UserProfile>() : line->CreateDialogProfile()) {
        if (Stack* stack = Stack::Instance()) {
            if (stack->dum) dialogSet_ = (new InviteADS(*stack->dum, MTObjects::THolder<ISIPCall>(this)))->getHandle();
        }
    }
    bool IsValidImpl() const override { return true; }

    // ICall
    void Mute(bool) override {}
    void MuteSpeaker(bool) override {}
    bool IsMuted() override { return false; }
    bool IsSpeakerMuted() override { return false; }
    bool Accept() override { return false; }
    // Counts each request and reports success, so a test checks hangups to see that the SIP layer
    // ended the call.
    bool Hangup() override {
        ++hangups;
        return true;
    }
    bool Divert(const char*) override { return false; }
    bool Hold() override { return false; }
    // Counted in unholds the same way Hangup is counted.
    bool Unhold() override {
        ++unholds;
        return true;
    }
    void Record(bool) override {}
    void SetAudioTap(MTObjects::THolder<IAudioTap>) override {}
    MTObjects::THolder<IAudioTap> GetAudioTap() override { return MTObjects::THolder<IAudioTap>(); }
    bool Reserved() override { return false; }
    bool BlindTransfer(const char*) override { return false; }
    bool AttendedTransfer(MTObjects::THolder<ICall>) override { return false; }
    bool SendDTMF(int, int, int) override { return false; }
    int GetState() override { return state; }
    void SetState(int s) override { state = s; }
    CallInfo GetCallInfo() override { return CallInfo(); }
    // Null when the fake was built without a line; otherwise the ILine behind the SIP line.
    MTObjects::THolder<ILine> GetLine() override { return line_.IsEmpty() ? nullptr : line_->GetLine(); }
    bool IsHangupRequested() override { return false; }
    MTObjects::THolder<ICallListener> GetCallListener() override { return listener; }
    void SetCallListener(MTObjects::THolder<ICallListener> l) override { listener = l; }
    int GetCaptureVolume() override { return 0; }
    int GetPlayerVolume() override { return 0; }
    void SetCaptureVolume(int) override {}
    void SetPlayerVolume(int) override {}
    void SetPlayerDevice(MTObjects::THolder<ISoundPlayer>) override {}
    void SetCaptureDevice(MTObjects::THolder<ISoundCapture>) override {}
    void SetTonePlayer(MTObjects::THolder<IFilePlayer>) override {}

    // ISIPCall
    std::string GetText() override { return std::string(); }
    // A holder of this same object seen as ICall, so the call and SIP views the layer holds are
    // one object.
    MTObjects::THolder<ICall> GetCall() override { return MTObjects::THolder<ICall>(static_cast<ICall*>(this)); }
    MTObjects::THolder<IRTPCall> GetRTPCall() override { return MTObjects::THolder<IRTPCall>(); }
    // A null target is recorded as empty; no INVITE leaves this object.
    void StartInvite(const char* target) override { invitedTo = target ? target : ""; }
    void StartInviteWithReplaces(const char* target, const std::string& replaces) override {
        invitedTo = target ? target : "";
        invitedReplaces = replaces;
    }
    bool ReferWithReplaces(MTObjects::THolder<ISIPCall>) override { return false; }
    bool Refer(const char*) override { return false; }
    sip::SharedUserProfile GetUserProfile() override { return profile_; }
    // rejectWith is read here, so a test sets it before the INVITE arrives. A handle with no ua is
    // stored and counted but not rejected.
    void SetServerSession(sip::ServerInviteSessionHandle h) override {
        std::lock_guard<std::mutex> guard(lock_);
        server_ = h;
        ++sessions;
        // Tests read the outcome from the peer: refuse as busy.
        if (h.ua) h.ua->reject(h, rejectWith);
    }
    void SetClientSession(sip::ClientInviteSessionHandle) override {}
    // Returns the handle in use and, when a stack with a dum exists, swaps in a new one. Example:
    // handle A from construction; the first call returns A and GetDialogSetHandle then gives B.
    // Without a stack, the same handle is returned and kept.
    sip::AppDialogSetHandle CreateDialogSet() override {
        sip::AppDialogSetHandle old = dialogSet_;
        if (Stack* stack = Stack::Instance()) {
            if (stack->dum) dialogSet_ = (new InviteADS(*stack->dum, MTObjects::THolder<ISIPCall>(this)))->getHandle();
        }
        return old;
    }
    // The last server session handed in, or a default handle before any.
    sip::InviteSessionHandle GetInviteSession() override { return server_; }
    sip::AppDialogSetHandle GetDialogSetHandle() override { return dialogSet_; }
    sip::Contents BuildLocalSdp() override { return sip::Contents(); }
    int SetRemoteSdp(const sip::Contents&, bool) override { return 0; }
    int CheckOffer(const sip::Contents&) override { return 0; }
    void OnAnswerFailed(int) override {}
    void Reoffer() override {}
    std::string HostToLookUpBeforeMedia() override { return std::string(); }
    void SetHostAddress(const std::string&, uint32_t) override {}
    void SetCallInfo(CallInfo) override {}
    void OnAnswerProvided() override {}
    bool SendInfoDTMF(int, int, int) override { return false; }
    bool SendInfo(const sip::Contents&) override { return false; }
    bool OnInfoResult(sip::InviteSessionHandle, const sip::Message&) override { return true; }
    void OnInfoReceived(sip::InviteSessionHandle, const sip::Message&) override {}

    // The line passed at construction, possibly empty.
    MTObjects::THolder<ISIPLine> Line() const { return line_; }

    // Atomic so the test can read these counters from a thread other than the one updating them.
    std::atomic<int> state{0};
    std::atomic<int> hangups{0};
    std::atomic<int> unholds{0};
    std::atomic<int> sessions{0};
    // SIP status that SetServerSession rejects with.
    int rejectWith = 486;
    std::string invitedTo;
    std::string invitedReplaces;
    MTObjects::THolder<ICallListener> listener;

protected:
    // Protected: outside code cannot delete it or keep it on the stack, so it is made with new and
    // reached through holders.
    ~FakeSipCall() override = default;

private:
    // Guards server_ and the session count in SetServerSession.
    std::mutex lock_;
    MTObjects::THolder<ISIPLine> line_;
    sip::SharedUserProfile profile_;
    sip::AppDialogSetHandle dialogSet_;
    sip::ServerInviteSessionHandle server_;
};
