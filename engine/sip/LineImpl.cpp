/*
 * Implements a SIP line. Settings are stored under the line's lock and then written into the
 * shared user profile on the stack thread; registration goes through ClientRegs once a contact to
 * register is known; calls come from the engine hooks; STUN checks put the public address into the
 * profile's override host and port. Methods copy what they need under lock_ and mostly call
 * listeners, the library and other objects after releasing it. Behind NAT a Register that had to
 * wait is sent by the first STUN result. Presence, MWI and tunnel requests are dropped when there
 * is no stack.
 */
#include "engine/sip/LineImpl.h"

#include <functional>

#include "engine/sip/BridgeConnectorImpl.h"
#include "engine/sip/ClientMWIImpl.h"
#include "engine/sip/ClientPresenceImpl.h"
#include "engine/sip/ClientRegs.h"
#include "engine/sip/EngineHooks.h"
#include "engine/sip/ICall.h"
#include "engine/sip/ISIPCall.h"
#include "engine/sip/STUNResolve.h"
#include "engine/sip/Stack.h"
#include "platform/Log.h"

using MTObjects::CriticalSectionLock;
using MTObjects::THolder;

namespace {

// The realm of the line's own credential.
const char* const kLineRealm = "TevraPhone";

// Library work of a line runs on the stack thread; without a stack there is
// no library to serialise with.
void OnStack(const std::function<void()>& fn) {
    // Stack::Execute returns false when there is no stack to run on; the work then runs on the
    // calling thread.
    if (!Stack::Execute(fn)) fn();
}

// Empty when there is no factory or no globals; callers take empty as no STUN server.
std::string GlobalStunServer(const THolder<IBizCallFactory>& factory) {
    if (factory.IsEmpty()) return std::string();
    THolder<IGlobals> globals = factory->GetGlobals();
    return globals.IsEmpty() ? std::string() : globals->getStunServer();
}

}  // namespace

THolder<ILine> IBizCallFactory::CreateLine(THolder<ILineListener> lineListener, THolder<ICallListener> callListener) {
    return THolder<ILine>(new LineImpl(THolder<IBizCallFactory>(this), lineListener, callListener));
}

LineImpl::LineImpl(THolder<IBizCallFactory> factory, THolder<ILineListener> lineListener,
                   THolder<ICallListener> callListener)
    : factory_(factory), profile_(std::make_shared<sip::UserProfile>()), callListener_(callListener) {
    // An empty line listener falls back to the factory's; the call listener gets its fallback per
    // call in MakeCallCommon and CreateCall.
    if (!lineListener.IsEmpty()) lineListener_ = lineListener;
    else if (!factory_.IsEmpty()) lineListener_ = factory_->GetLineListener();
    // Paired with OnLineDestroyed in the destructor.
    if (!factory_.IsEmpty()) factory_->OnLineCreated();
}

LineImpl::~LineImpl() {
    if (!factory_.IsEmpty()) factory_->OnLineDestroyed();
    callListener_.Reset();
    contentHandlerFactory_.Reset();
    lineListener_.Reset();
    profile_.reset();
    calls_.clear();
}

// ---- ILine ----------------------------------------------------------------

void LineImpl::SetSettings(const LineSettings& settings) {
    // Works on a copy so a missing STUN server can be filled from the globals without changing the
    // caller's settings.
    LineSettings copy = settings;
    if (copy.stunAddr_.empty()) copy.stunAddr_ = GlobalStunServer(factory_);
    sip::SharedUserProfile profile;
    {
        CriticalSectionLock guard(lock_);
        settings_ = copy;
        profile = profile_;
    }
    // The profile pointer was taken under the lock; the profile itself is written only here, on
    // the stack thread.
    OnStack([&] {
        sip::NameAddr from;
        from.displayName = copy.displayName_;
        from.uri.user = copy.user_;
        std::string host;
        int port = 0;
        // When the domain splits into a host and a port both go into From; otherwise the whole
        // domain text becomes the host.
        if (sip::SplitHostPort(copy.domain_, host, port)) {
            from.uri.host = host;
            from.uri.port = port;
        } else {
            from.uri.host = copy.domain_;
        }
        profile->setDefaultFrom(from);
        profile->setDigestCredential(kLineRealm, copy.authUser_, copy.authPassword_);
        profile->setUserAgent(copy.userAgent);
        sip::Uri proxy;
        // The "sip:" prefix lets a bare "host:port" parse as a URI. The lr parameter is added only
        // when neither the parsed parameters nor the raw parameter text have it, so it is never
        // doubled.
        if (!copy.proxyAddr_.empty() && sip::ParseUri("sip:" + copy.proxyAddr_, proxy)) {
            if (proxy.Param("lr").empty() && proxy.params.find(";lr") == std::string::npos) proxy.params += ";lr";
            profile->setOutboundProxy(proxy);
        } else {
            // A profile without a proxy must not keep sending to the old one.
            profile->unsetOutboundProxy();
        }
        profile->setDefaultRegistrationTime(copy.maxRegistrationTime_);
        // Subscriptions are given the same maximum time as registrations.
        profile->setDefaultSubscriptionTime(copy.maxRegistrationTime_);
        profile->setDefaultRegistrationRetryTime(copy.maxRegistrationRetryTime_);
    });
}

LineSettings LineImpl::GetSettings() {
    CriticalSectionLock guard(lock_);
    return settings_;
}

bool LineImpl::ContactKnown() {
    bool useLocalIP;
    sip::SharedUserProfile profile;
    {
        CriticalSectionLock guard(lock_);
        useLocalIP = settings_.useLocalIP_;
        profile = profile_;
    }
    bool haveOverride = false;
    // Read on the stack thread, where OnStunResult writes the override.
    OnStack([&] { haveOverride = profile->hasOverrideHostAndPort(); });
    // Behind NAT the registration waits for the STUN result's public contact.
    return useLocalIP || haveOverride;
}

bool LineImpl::Register() {
    {
        CriticalSectionLock guard(lock_);
        // Set even when registration cannot start yet: OnStunResult reads it and registers once
        // the first public address arrives.
        registerRequested_ = true;
    }
    if (!ContactKnown()) return false;
    THolder<ISIPLine> self = Self();
    OnStack([&] {
        // A repeated Register first ends the line's earlier registration through ClientRegs, then
        // starts a new one.
        ClientRegs::Instance().Unregister(self);
        ClientRegs::Instance().Register(self);
    });
    return true;
}

bool LineImpl::RenewRegistration() {
    {
        CriticalSectionLock guard(lock_);
        // Renewal only applies after a Register that Unregister has not undone.
        if (!registerRequested_) return false;
    }
    if (!ContactKnown()) return false;
    THolder<ISIPLine> self = Self();
    OnStack([&] { ClientRegs::Instance().Renew(self); });
    return true;
}

bool LineImpl::Unregister() {
    {
        CriticalSectionLock guard(lock_);
        // Cleared even when nothing was registered, so a later STUN result does not register the
        // line. Always returns true.
        registerRequested_ = false;
    }
    THolder<ISIPLine> self = Self();
    OnStack([&] { ClientRegs::Instance().Unregister(self); });
    return true;
}

bool LineImpl::IsRegistered() {
    CriticalSectionLock guard(lock_);
    return registered_;
}

bool LineImpl::IsRegisterRequested() {
    CriticalSectionLock guard(lock_);
    return registerRequested_;
}

THolder<ICall> LineImpl::MakeCallCommon(const char* identity, const char* target, const char* replaces,
                                        THolder<ICallListener> listener) {
    const EngineHooks& hooks = GetEngineHooks();
    // Without a call factory hook no call can be made: an empty holder.
    if (!hooks.createCall) return THolder<ICall>();
    THolder<ICallListener> chosen = listener;
    if (chosen.IsEmpty()) {
        CriticalSectionLock guard(lock_);
        chosen = callListener_;
    }
    // The listener is the one passed in, else the line's call listener, else the factory's.
    if (chosen.IsEmpty() && !factory_.IsEmpty()) chosen = factory_->GetCallListener();

    THolder<ISIPCall> call = hooks.createCall(Self(), chosen);
    if (call.IsEmpty()) return THolder<ICall>();
    sip::SharedUserProfile callProfile = call->GetUserProfile();
    // Only MakeCallAs passes an identity (null becomes ""); the other paths leave the call
    // profile's From as it is.
    if (identity && callProfile) callProfile->setDefaultFrom(MakeTargetNameAddr(identity));
    std::string mediaHost;
    // The media opens toward the outbound proxy's host; empty when the call profile has no proxy.
    if (callProfile && callProfile->hasOutboundProxy()) mediaHost = callProfile->getOutboundProxy().host;
    // If media cannot be opened, the call just created is hung up and an empty holder returned; a
    // failed hangup is only logged.
    if (!hooks.openMediaOffering || !hooks.openMediaOffering(call, mediaHost)) {
        THolder<ICall> face = call->GetCall();
        if (!face.IsEmpty() && !face->Hangup())
            platform::Log(1, "* MakeCall() the call without media could not be ended\n");
        return THolder<ICall>();
    }
    // MakeCallWithReplaces turns a null replaces into "", so it still takes the Replaces path; a
    // null target is sent as "".
    if (replaces) call->StartInviteWithReplaces(target ? target : "", std::string(replaces));
    else call->StartInvite(target ? target : "");
    return call->GetCall();
}

THolder<ICall> LineImpl::MakeCallAs(const char* identity, const char* target, THolder<ICallListener> listener) {
    return MakeCallCommon(identity ? identity : "", target, nullptr, listener);
}

THolder<ICall> LineImpl::MakeCall(const char* target, THolder<ICallListener> listener) {
    return MakeCallCommon(nullptr, target, nullptr, listener);
}

THolder<ICall> LineImpl::MakeCallWithReplaces(const char* target, const char* replaces,
                                              THolder<ICallListener> listener) {
    return MakeCallCommon(nullptr, target, replaces ? replaces : "", listener);
}

std::list<THolder<ICall>> LineImpl::GetCalls() {
    CriticalSectionLock guard(lock_);
    return calls_;
}

THolder<ILineListener> LineImpl::GetLineListener() {
    CriticalSectionLock guard(lock_);
    return lineListener_;
}

void LineImpl::SetLineListener(THolder<ILineListener> listener) {
    THolder<ILineListener> old;
    // old is declared before the guard, so it is destroyed after the lock is released: the
    // previous listener is let go outside the lock. The same holds in the two setters below.
    CriticalSectionLock guard(lock_);
    old = lineListener_;
    lineListener_ = listener;
}

void LineImpl::SetCallListener(THolder<ICallListener> listener) {
    THolder<ICallListener> old;
    CriticalSectionLock guard(lock_);
    old = callListener_;
    callListener_ = listener;
}

void LineImpl::SetContentHandlerFactory(THolder<IContentHandlerFactory> factory) {
    THolder<IContentHandlerFactory> old;
    CriticalSectionLock guard(lock_);
    old = contentHandlerFactory_;
    contentHandlerFactory_ = factory;
}

void LineImpl::CreateContentHandlers(THolder<ISoundCapture>& capture, THolder<ISoundPlayer>& player, CallInfo info) {
    THolder<IContentHandlerFactory> factory;
    {
        CriticalSectionLock guard(lock_);
        factory = contentHandlerFactory_;
    }
    // Without a content handler factory, capture and player are left as the caller gave them.
    if (factory.IsEmpty()) return;
    factory->CreateContentHandlers(capture, player, info);
}

// Subscriptions live on the stack thread; without a stack there are none.
void LineImpl::SubscribePresence(const char* target, int expires, bool useTcp) {
    std::string text = target ? target : "";
    THolder<ISIPLine> self = Self();
    Stack::Execute([&] { ClientPresenceImpl::Subscribe(self, text, expires, useTcp); });
}

void LineImpl::UnsubscribePresence(const char* target) {
    std::string text = target ? target : "";
    THolder<ISIPLine> self = Self();
    Stack::Execute([&] { ClientPresenceImpl::Unsubscribe(self, text); });
}

void LineImpl::SubscribeMWI(int expires, bool useTcp) {
    // The MWI subscription is for the line's own user from its settings.
    std::string user = GetSettings().user_;
    THolder<ISIPLine> self = Self();
    Stack::Execute([&] { ClientMWIImpl::Subscribe(self, user, expires, useTcp); });
}

void LineImpl::UnsubscribeMWI() {
    std::string user = GetSettings().user_;
    THolder<ISIPLine> self = Self();
    Stack::Execute([&] { ClientMWIImpl::Unsubscribe(self, user); });
}

void LineImpl::ConnectTunnel(TunnelInfo& info, int port, const char* host) {
    std::string text = host ? host : "";
    // The connector gets a copy; the caller's info is not changed.
    TunnelInfo request = info;
    THolder<ISIPLine> self = Self();
    Stack::Execute([&] { BridgeConnectorImpl::ConnectLine(self, text, port, request); });
}

void LineImpl::StartStunCheck() {
    std::string server;
    bool useLocalIP;
    {
        CriticalSectionLock guard(lock_);
        // A missing server is filled from the globals and stored in settings_, so later
        // GetSettings calls show it.
        if (settings_.stunAddr_.empty()) settings_.stunAddr_ = GlobalStunServer(factory_);
        server = settings_.stunAddr_;
        useLocalIP = settings_.useLocalIP_;
    }
    if (useLocalIP || server.empty()) return;
    // A server that cannot be used is reported through OnStunFailed, which may schedule a retry.
    if (!RunStunCheck(server)) OnStunFailed();
}

// ---- ISIPLine -------------------------------------------------------------

sip::SharedUserProfile LineImpl::GetUserProfile() {
    CriticalSectionLock guard(lock_);
    return profile_;
}

sip::SharedUserProfile LineImpl::CreateDialogProfile() {
    sip::SharedUserProfile base;
    LineSettings settings;
    {
        CriticalSectionLock guard(lock_);
        base = profile_;
        settings = settings_;
    }
    // The dialog profile is built from the line's profile, then given From and the credential from
    // the line's current settings.
    auto profile = std::make_shared<sip::UserProfile>(base);
    // The line's profile is written on the stack thread (SetSettings); read it there.
    sip::NameAddr from;
    OnStack([&] { from = base->getDefaultFrom(); });
    profile->setDefaultFrom(from);
    profile->setDigestCredential(kLineRealm, settings.authUser_, settings.authPassword_);
    return profile;
}

std::string LineImpl::GetRegisteredContact() {
    CriticalSectionLock guard(lock_);
    return registeredContact_;
}

void LineImpl::SetRegisteredContact(const std::string& contact) {
    CriticalSectionLock guard(lock_);
    registeredContact_ = contact;
}

THolder<ILine> LineImpl::GetLine() { return THolder<ILine>(static_cast<ILine*>(this)); }

THolder<ISIPCall> LineImpl::CreateCall() {
    const EngineHooks& hooks = GetEngineHooks();
    if (!hooks.createCall) return THolder<ISIPCall>();
    THolder<ICallListener> listener;
    {
        CriticalSectionLock guard(lock_);
        listener = callListener_;
    }
    if (listener.IsEmpty() && !factory_.IsEmpty()) listener = factory_->GetCallListener();
    return hooks.createCall(Self(), listener);
}

sip::NameAddr LineImpl::MakeTargetNameAddr(const char* text) {
    std::string target = text ? text : "";
    sip::SharedUserProfile profile;
    {
        CriticalSectionLock guard(lock_);
        profile = profile_;
    }
    sip::NameAddr from;
    OnStack([&] { from = profile->getDefaultFrom(); });
    sip::NameAddr result;
    // "*" or text that does not parse becomes the user part at the line's own host and port.
    if (target == "*" || !sip::ParseNameAddr(target, result)) {
        sip::NameAddr local;
        local.uri.user = target;
        local.uri.host = from.uri.host;
        local.uri.port = from.uri.port;
        return local;
    }
    // A parsed address without a host takes the line's host and port.
    if (result.uri.host.empty()) {
        result.uri.host = from.uri.host;
        result.uri.port = from.uri.port;
    }
    return result;
}

void LineImpl::SetRegistered(bool registered, int status) {
    THolder<ILineListener> listener;
    {
        CriticalSectionLock guard(lock_);
        registered_ = registered;
        listener = lineListener_;
    }
    if (listener.IsEmpty()) return;
    // The listener is called after the lock is released.
    if (registered) listener->registered(GetLine());
    else listener->unregistered(GetLine(), status);
}

void LineImpl::SetMultipleContacts(bool multiple) {
    THolder<ILineListener> listener = GetLineListener();
    if (!listener.IsEmpty()) listener->registrationContacts(GetLine(), multiple);
}

void LineImpl::SetRegistrationHandle(sip::AppDialogSetHandle h) {
    CriticalSectionLock guard(lock_);
    registrationHandle_ = h;
}

void LineImpl::SetContactUri(const sip::Uri& uri) {
    CriticalSectionLock guard(lock_);
    contactUri_ = uri;
}

bool LineImpl::IsMyUri(const sip::Uri& uri) {
    CriticalSectionLock guard(lock_);
    // Only host, port and user are compared; scheme and parameters are not.
    return uri.host == contactUri_.host && uri.port == contactUri_.port && uri.user == contactUri_.user;
}

sip::AppDialogSetHandle LineImpl::GetRegistrationHandle() {
    CriticalSectionLock guard(lock_);
    return registrationHandle_;
}

void LineImpl::SetStunState(int state) {
    CriticalSectionLock guard(lock_);
    settings_.stunState = state;
}

bool LineImpl::RunStunCheck(const std::string& server) {
    // Asked for off the stack thread, the server is looked up here, so one
    // that does not resolve fails at once; the stack thread leaves the
    // lookup to the check.
    const bool onStack = Stack::OnStackThread();
    platform::Ipv4Endpoint endpoint;
    std::string host;
    uint16_t port = 0;
    // On the stack thread the server text is only split; off it, ParseServer resolves it into
    // endpoint, and one that does not resolve fails here.
    if (onStack ? !STUNResolve::SplitServer(server, host, port) : !STUNResolve::ParseServer(server, endpoint)) {
        SetStunState(1);
        return false;
    }
    SetStunState(2);
    if (onStack) return STUNResolve::Post(Self(), STUNResolve::kFirstDelaySeconds);
    return STUNResolve::Post(Self(), STUNResolve::kFirstDelaySeconds, endpoint);
}

void LineImpl::OnStunResult(const char* address, int port) {
    bool useLocalIP;
    bool registerRequested;
    sip::SharedUserProfile profile;
    THolder<ILineListener> listener;
    {
        CriticalSectionLock guard(lock_);
        useLocalIP = settings_.useLocalIP_;
        registerRequested = registerRequested_;
        profile = profile_;
        listener = lineListener_;
    }
    bool registerNow = false;
    // With the local IP any override is cleared. Otherwise the address becomes the override, and
    // registerNow is set only when this is the first override and Register was asked for: the
    // registration ContactKnown held back.
    OnStack([&] {
        if (useLocalIP) {
            profile->unsetOverrideHostAndPort();
        } else {
            bool hadOverride = profile->hasOverrideHostAndPort();
            profile->setOverrideHostAndPort(address ? address : "", port);
            registerNow = !hadOverride && registerRequested;
        }
    });
    // Called after the stack work returns; Register itself checks ContactKnown again, which now
    // holds.
    if (registerNow) Register();
    // Without a listener the next check comes after a delay of 30; a listener returns the delay,
    // and below 1 stops rechecks. Lines that use the local IP are never rechecked.
    int delay = 30;
    if (!listener.IsEmpty()) {
        SetStunState(4);
        delay = listener->stunCheckResult(GetLine(), address ? address : "", port);
    }
    if (!useLocalIP && delay >= 1) STUNResolve::Post(Self(), delay);
}

void LineImpl::OnStunFailed() {
    int delay = 30;
    THolder<ILineListener> listener = GetLineListener();
    if (!listener.IsEmpty()) {
        SetStunState(3);
        delay = listener->stunCheckFailed(GetLine());
        // A listener answering below 1 stops retries; without a listener the retry delay is 30,
        // unless the line uses the local IP.
        if (delay < 1) return;
    }
    if (!GetSettings().useLocalIP_) STUNResolve::Post(Self(), delay);
}
