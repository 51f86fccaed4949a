#pragma once
// One SIP account: its settings and profile, its registration, its calls'
// factory and its STUN checks. ILine is the application's face, ISIPLine the
// SIP layer's. Members are read and written under the line's own lock, held
// only for the access itself; library work runs on the stack thread.
#include <list>
#include <string>

#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISIPLine.h"
#include "engine/media/IContentHandlerFactory.h"

class LineImpl : public ILine, public ISIPLine {
public:
    LineImpl(MTObjects::THolder<IBizCallFactory> factory, MTObjects::THolder<ILineListener> lineListener,
             MTObjects::THolder<ICallListener> callListener);
    bool IsValidImpl() const override { return true; }

    // ILine
    void SetSettings(const LineSettings& settings) override;
    LineSettings GetSettings() override;
    bool Register() override;
    bool RenewRegistration() override;
    bool Unregister() override;
    bool IsRegistered() override;
    bool IsRegisterRequested() override;
    MTObjects::THolder<ICall> MakeCallAs(const char* identity, const char* target,
                                         MTObjects::THolder<ICallListener> listener) override;
    MTObjects::THolder<ICall> MakeCall(const char* target, MTObjects::THolder<ICallListener> listener) override;
    MTObjects::THolder<ICall> MakeCallWithReplaces(const char* target, const char* replaces,
                                                   MTObjects::THolder<ICallListener> listener) override;
    std::list<MTObjects::THolder<ICall>> GetCalls() override;
    MTObjects::THolder<ILineListener> GetLineListener() override;
    void SetLineListener(MTObjects::THolder<ILineListener> listener) override;
    void SetCallListener(MTObjects::THolder<ICallListener> listener) override;
    void SetContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory> factory) override;
    void CreateContentHandlers(MTObjects::THolder<ISoundCapture>& capture, MTObjects::THolder<ISoundPlayer>& player,
                               CallInfo info) override;
    void SubscribePresence(const char* target, int expires, bool useTcp) override;
    void UnsubscribePresence(const char* target) override;
    void SubscribeMWI(int expires, bool useTcp) override;
    void UnsubscribeMWI() override;
    void ConnectTunnel(TunnelInfo& info, int port, const char* host) override;
    void StartStunCheck() override;

    // ISIPLine
    sip::SharedUserProfile GetUserProfile() override;
    sip::SharedUserProfile CreateDialogProfile() override;
    std::string GetRegisteredContact() override;
    void SetRegisteredContact(const std::string& contact) override;
    MTObjects::THolder<ILine> GetLine() override;
    MTObjects::THolder<ISIPCall> CreateCall() override;
    sip::NameAddr MakeTargetNameAddr(const char* text) override;
    void SetRegistered(bool registered, int status) override;
    void SetMultipleContacts(bool multiple) override;
    void SetRegistrationHandle(sip::AppDialogSetHandle h) override;
    void SetContactUri(const sip::Uri& uri) override;
    bool IsMyUri(const sip::Uri& uri) override;
    sip::AppDialogSetHandle GetRegistrationHandle() override;
    void OnStunResult(const char* address, int port) override;
    void OnStunFailed() override;

    // Starts a STUN check of the server text; false (state 1) when it is unusable.
    bool RunStunCheck(const std::string& server);

protected:
    ~LineImpl() override;

private:
    MTObjects::THolder<ICall> MakeCallCommon(const char* identity, const char* target, const char* replaces,
                                             MTObjects::THolder<ICallListener> listener);
    void SetStunState(int state);
    // Whether the contact to register is known yet: the local address, or
    // the public one a STUN check found.
    bool ContactKnown();
    MTObjects::THolder<ISIPLine> Self() { return MTObjects::THolder<ISIPLine>(static_cast<ISIPLine*>(this)); }

    mutable MTObjects::CriticalSection lock_;
    MTObjects::THolder<IBizCallFactory> factory_;
    std::list<MTObjects::THolder<ICall>> calls_;
    std::string registeredContact_;
    LineSettings settings_;
    sip::SharedUserProfile profile_;
    MTObjects::THolder<ILineListener> lineListener_;
    bool registered_ = false;
    bool registerRequested_ = false;
    sip::AppDialogSetHandle registrationHandle_;
    sip::Uri contactUri_;
    MTObjects::THolder<IContentHandlerFactory> contentHandlerFactory_;
    MTObjects::THolder<ICallListener> callListener_;
};
