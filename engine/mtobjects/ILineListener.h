#pragma once
// Line events from the call engine. Holder arguments are the listener's to release.
#include "engine/mtobjects/PresenceInfo.h"
#include "engine/mtobjects/THolder.h"
#include "engine/mtobjects/TunnelInfo.h"

class ILine;
class ICall;

class ILineListener : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void registered(MTObjects::THolder<ILine> line) = 0;
    // status: the SIP status of the failure, or 0 when the registration was removed.
    virtual void unregistered(MTObjects::THolder<ILine> line, int status) = 0;
    // moreThanOne: the registrar's 200 listed more than one Contact.
    virtual void registrationContacts(MTObjects::THolder<ILine> line, bool moreThanOne) = 0;
    virtual void newCall(MTObjects::THolder<ILine> line, MTObjects::THolder<ICall> call) = 0;
    virtual void presenceUpdate(const PresenceInfo& info) = 0;
    virtual void presenceUpdateDone() = 0;
    // The tunnel-control subscription ended.
    virtual void expired(const TunnelInfo& info) = 0;
    // A presence or message-waiting subscription to target ended.
    virtual void expired(const char* target) = 0;
    virtual void message_waiting(int newMessages, int oldMessages) = 0;
    virtual void makeCallRequest(const char* source, const char* destination) = 0;
    virtual void tunnel_info(const TunnelInfo& info) = 0;
    // Both return the seconds until the next check; below 1 means none.
    virtual int stunCheckResult(MTObjects::THolder<ILine> line, const char* publicAddress, int publicPort) = 0;
    virtual int stunCheckFailed(MTObjects::THolder<ILine> line) = 0;

protected:
    ~ILineListener() override = default;
};
