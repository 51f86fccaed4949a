/*
 * An abstract, reference-counted line that callers hold through THolder; its protected destructor
 * keeps it from being deleted directly. It carries the account's settings, its registration, the
 * calls made on it and their listeners, presence and message-waiting subscriptions, a tunnel and a
 * STUN check. In the invite handling, CreateContentHandlers supplies a new call's capture and
 * player, and the line listener hears of each incoming call through newCall.
 */
#pragma once
// The face of a line (one SIP account) that the application uses.
#include <list>

#include "engine/mtobjects/ICallListener.h"
#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/LineSettings.h"
#include "engine/mtobjects/THolder.h"
#include "engine/sip/CallInfo.h"

class ICall;
class IContentHandlerFactory;
class ISoundCapture;
class ISoundPlayer;
struct TunnelInfo;

class ILine : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void SetSettings(const LineSettings& settings) = 0;
    virtual LineSettings GetSettings() = 0;
    // Register and Unregister report whether anything was done.
    [[nodiscard]] virtual bool Register() = 0;
    [[nodiscard]] virtual bool Unregister() = 0;
    // Sends the registration a Register asked for again now, for the same
    // binding; false when none was asked for or it waits for the STUN check.
    [[nodiscard]] virtual bool RenewRegistration() = 0;
    virtual bool IsRegistered() = 0;
    // Whether a registration was asked for, which can be true before or without IsRegistered.
    virtual bool IsRegisterRequested() = 0;
    [[nodiscard]] virtual MTObjects::THolder<ICall> MakeCallAs(const char* identity, const char* target,
                                                               MTObjects::THolder<ICallListener> listener) = 0;
    [[nodiscard]] virtual MTObjects::THolder<ICall> MakeCall(const char* target,
                                                             MTObjects::THolder<ICallListener> listener) = 0;
    // replaces names the dialog the new call takes over.
    [[nodiscard]] virtual MTObjects::THolder<ICall> MakeCallWithReplaces(
        const char* target, const char* replaces, MTObjects::THolder<ICallListener> listener) = 0;
    virtual std::list<MTObjects::THolder<ICall>> GetCalls() = 0;
    virtual MTObjects::THolder<ILineListener> GetLineListener() = 0;
    virtual void SetLineListener(MTObjects::THolder<ILineListener> listener) = 0;
    virtual void SetCallListener(MTObjects::THolder<ICallListener> listener) = 0;
    virtual void SetContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory> factory) = 0;
    // Fills capture and player as out-parameters; the caller then hands them to the call as its
    // devices.
    virtual void CreateContentHandlers(MTObjects::THolder<ISoundCapture>& capture,
                                       MTObjects::THolder<ISoundPlayer>& player, CallInfo info) = 0;
    virtual void SubscribePresence(const char* target, int expires, bool useTcp) = 0;
    virtual void UnsubscribePresence(const char* target) = 0;
    virtual void SubscribeMWI(int expires, bool useTcp) = 0;
    virtual void UnsubscribeMWI() = 0;
    virtual void ConnectTunnel(TunnelInfo& info, int port, const char* host) = 0;
    virtual void StartStunCheck() = 0;

protected:
    ~ILine() override = default;
};
