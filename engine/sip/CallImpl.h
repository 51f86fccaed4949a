#pragma once
// One SIP call. ICall is the phone engine's face, ISIPCall the SIP side's
// (ISHandler drives it on the stack thread), IRTPCall the RTP engine's; all
// three share one reference count. The media path is a CallMedia the call
// owns and forwards its IRTPCall operations to.
//
// Library work started from another thread is handed to the stack thread
// (Stack::Execute) and never runs under one of the call's locks.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "engine/media/CallMedia.h"
#include "engine/media/IRTPCall.h"
#include "engine/sip/ICall.h"
#include "engine/sip/ISIPCall.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/InfoQueue.h"

class CallImpl : public ICall, public ISIPCall, public IRTPCall, private ICallMediaOwner {
public:
    CallImpl(MTObjects::THolder<ISIPLine> line, MTObjects::THolder<ICallListener> listener);
    bool IsValidImpl() const override { return true; }

    // Installs the line's entries for making calls and opening their media.
    static void InstallEngineHooks();

    // ICall
    void Mute(bool on) override;
    void MuteSpeaker(bool on) override;
    bool IsMuted() override;
    bool IsSpeakerMuted() override;
    bool Accept() override;
    bool Hangup() override;
    bool Divert(const char* target) override;
    bool Hold() override;
    bool Unhold() override;
    void Record(bool on) override;
    void SetAudioTap(MTObjects::THolder<IAudioTap> tap) override;
    MTObjects::THolder<IAudioTap> GetAudioTap() override;
    bool Reserved() override { return false; }
    bool BlindTransfer(const char* target) override;
    bool AttendedTransfer(MTObjects::THolder<ICall> other) override;
    bool SendDTMF(int event, int durationMs, int methods) override;
    int GetState() override { return state_.load(); }
    void SetState(int state) override { state_.store(state); }
    CallInfo GetCallInfo() override;
    MTObjects::THolder<ILine> GetLine() override;
    bool IsHangupRequested() override { return hangupRequested_.load(); }
    MTObjects::THolder<ICallListener> GetCallListener() override;
    void SetCallListener(MTObjects::THolder<ICallListener> listener) override;
    int GetCaptureVolume() override;
    int GetPlayerVolume() override;
    void SetCaptureVolume(int volume) override;
    void SetPlayerVolume(int volume) override;
    void SetPlayerDevice(MTObjects::THolder<ISoundPlayer> player) override;
    void SetCaptureDevice(MTObjects::THolder<ISoundCapture> capture) override;
    MTObjects::THolder<ISoundPlayer> GetPlayerDevice() override;
    MTObjects::THolder<ISoundCapture> GetCaptureDevice() override;
    void SetTonePlayer(MTObjects::THolder<IFilePlayer> player) override;
    bool RefreshMedia() override;

    // ISIPCall
    std::string GetText() override { return text_; }
    MTObjects::THolder<ICall> GetCall() override { return MTObjects::THolder<ICall>(static_cast<ICall*>(this)); }
    MTObjects::THolder<IRTPCall> GetRTPCall() override {
        return MTObjects::THolder<IRTPCall>(static_cast<IRTPCall*>(this));
    }
    void StartInvite(const char* target) override;
    void StartInviteWithReplaces(const char* target, const std::string& replaces) override;
    bool ReferWithReplaces(MTObjects::THolder<ISIPCall> other) override;
    bool Refer(const char* target) override;
    sip::SharedUserProfile GetUserProfile() override { return profile_; }
    void SetServerSession(sip::ServerInviteSessionHandle h) override;
    void SetClientSession(sip::ClientInviteSessionHandle h) override;
    sip::AppDialogSetHandle CreateDialogSet() override;
    sip::InviteSessionHandle GetInviteSession() override;
    sip::AppDialogSetHandle GetDialogSetHandle() override;
    sip::Contents BuildLocalSdp() override;
    int SetRemoteSdp(const sip::Contents& sdp, bool offer) override;
    int CheckOffer(const sip::Contents& sdp) override;
    void Reoffer() override;
    std::string HostToLookUpBeforeMedia() override;
    void SetHostAddress(const std::string& host, uint32_t address) override;
    // Our SDP in a state; offeredDirection >= 0 limits it as an answer to that offer.
    sip::Contents BuildSdpFor(int state, int offeredDirection);
    void SetCallInfo(CallInfo info) override;
    void OnAnswerProvided() override;
    void OnAnswerFailed(int status) override;
    bool SendInfoDTMF(int event, int durationMs, int methods) override;
    bool SendInfo(const sip::Contents& body) override;
    bool OnInfoResult(sip::InviteSessionHandle h, const sip::Message& response) override;
    void OnInfoReceived(sip::InviteSessionHandle h, const sip::Message& request) override;

    // IRTPCall: forwarded to the media path.
    bool OpenMedia(std::string host) override { return media_->OpenMedia(std::move(host)); }
    bool OpenMediaAnswering(MediaDescription remote) override { return media_->OpenMediaAnswering(std::move(remote)); }
    bool OpenMediaOffering(std::string host) override { return media_->OpenMediaOffering(std::move(host)); }
    bool FindLocalAddress(std::string host) override { return media_->FindLocalAddress(std::move(host)); }
    void CloseMedia() override { media_->CloseMedia(); }
    void StopSending() override { media_->StopSending(); }
    void StartSending() override { media_->StartSending(); }
    void PauseReceiving() override { media_->PauseReceiving(); }
    void ResumeReceiving() override { media_->ResumeReceiving(); }
    MediaDescription GetLocalMedia() override { return media_->GetLocalMedia(); }
    bool SetRemoteMedia(MediaDescription remote) override { return media_->SetRemoteMedia(std::move(remote)); }
    int GetRTPSocket() override { return media_->GetRTPSocket(); }
    int GetRTCPSocket() override { return media_->GetRTCPSocket(); }
    uint32_t OnSendTick(uint32_t elapsedMs) override { return media_->OnSendTick(elapsedMs); }
    void OnReceive(int kind) override { media_->OnReceive(kind); }
    double GetClockFactor() override { return media_->GetClockFactor(); }
    double GetLossRate() override { return media_->GetLossRate(); }

    CallMedia& Media() { return *media_; }
    // Set once the INVITE of an outgoing call has gone to the library.
    bool IsInviteSent() const { return inviteSent_.load(); }

protected:
    ~CallImpl() override;

private:
    // ICallMediaOwner
    MTObjects::THolder<IRTPCall> GetRTPCallFace() override { return GetRTPCall(); }
    LineSettings GetLineSettings() override;
    std::string GetStunServer() override;
    bool LookUpHost(const std::string& host, uint32_t& address) override;
    int GetCallState() override { return GetState(); }
    bool SendDtmfByInfo(int event, int durationMs) override;
    void ReportDtmfReceived(int method, int event, int durationMs) override;
    void ReportSendLevel(int peak) override;
    void ReportReceiveLevel(int peak) override;
    void ReportSoundDeviceLost() override;

    void StartInviteCommon(const char* target, const std::string& replaces, bool setContactUser);
    bool SendInfoNow(const sip::Contents& body);
    sip::ServerInviteSessionHandle Server();
    sip::ClientInviteSessionHandle Client();
    bool IsEstablished(const sip::InviteSessionHandle& h);
    // Ends a new incoming call whose offer could not be answered: the
    // listener hears the failure, the caller gets status.
    void RefuseUnanswerable(const sip::ServerInviteSessionHandle& server, int status);

    MTObjects::THolder<ISIPLine> line_;
    MTObjects::THolder<CallMedia> media_;
    std::atomic<int> state_{CallStateNone};
    mutable std::mutex lock_;  // listener, info, handles, local SDP
    MTObjects::THolder<ICallListener> listener_;
    CallInfo info_;
    std::string text_;
    sip::ServerInviteSessionHandle server_;
    sip::ClientInviteSessionHandle client_;
    sip::AppDialogSetHandle dialogSet_;
    sip::SharedUserProfile profile_;
    sip::Contents localSdp_;
    std::atomic<bool> acceptPending_{false};
    std::atomic<bool> answerProvided_{false};
    std::atomic<bool> hangupRequested_{false};
    std::atomic<bool> inviteSent_{false};
    std::atomic<bool> accepted_{false};
    std::atomic<int> answerFailure_{0};
    // The offer just taken, for the answer built next: its direction
    // (sdp::Direction) and the call state it left. The answer is decided
    // by these, not by the state when it is built: a hold the user makes
    // the moment the call shows connected again must not turn the answer
    // to the peer's resume into a hold of its own. Guarded by lock_.
    struct PendingAnswer {
        int offeredDirection = -1;
        int state = -1;
    };
    PendingAnswer pendingAnswer_;
    // Hosts looked up off the stack thread for the media, and their
    // addresses (0: did not resolve).
    std::mutex hostsLock_;
    std::map<std::string, uint32_t> hostAddresses_;
    InfoQueue infoQueue_;
};
