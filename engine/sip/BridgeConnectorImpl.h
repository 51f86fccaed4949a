#pragma once
// Controls the local tunnel service through "tunnel-info" subscriptions:
// each request (query, connect, disconnect) is a SUBSCRIBE carrying a PIDF
// command; each NOTIFY tells whether the tunnel is up and where its far end
// is, reported to the line listener as tunnel_info; the end of a
// subscription is reported as expired.
//
// Requests are filed under a key naming the tunnel service and the local
// bridge; a later request under the same key ends the earlier subscription
// (without reporting it) and starts a new one with a record of its own.
// Everything runs on the stack thread; the line hands its calls over.
#include <map>
#include <memory>
#include <string>

#include "engine/mtobjects/THolder.h"
#include "engine/mtobjects/TunnelInfo.h"
#include "engine/sip/AppDialogSet.h"
#include "engine/sip/Handlers.h"
#include "engine/sip/ISIPLine.h"

namespace sip {
class UserAgent;
}
class CBCAppDlgSet;

class BridgeConnectorImpl : public sip::ClientSubscriptionHandler {
public:
    explicit BridgeConnectorImpl(sip::UserAgent& dum);
    ~BridgeConnectorImpl() override;

    // Replaces the process's connector with one for dum (none when dum is null).
    static void Register(sip::UserAgent* dum);
    // Sends a request through the process's connector; nothing without one.
    static void ConnectLine(MTObjects::THolder<ISIPLine> line, const std::string& host, int port,
                            const TunnelInfo& request);

    // host: the tunnel service's address ("127.0.0.1" when empty); port its SIP port.
    void Connect(MTObjects::THolder<ISIPLine> line, const std::string& host, int port, const TunnelInfo& request);

    void onUpdatePending(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder) override;
    void onUpdateActive(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder) override;
    void onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder) override;
    int onRequestRetry(sip::ClientSubscriptionHandle h, int retrySeconds, const sip::Message& response) override;
    void onTerminated(sip::ClientSubscriptionHandle h, const sip::Message* msg) override;
    void onNewSubscription(sip::ClientSubscriptionHandle h, const sip::Message& notify) override;

    // The PIDF command a request sends (tupleId: 12 hex digits). The remote
    // password is no part of it.
    static std::string RequestBody(const TunnelInfo& request, const std::string& entity, const std::string& tupleId);
    // Reads a NOTIFY's document into info (unchanged unless Read). The first
    // tuple counts; a contact that does not read as a SIP URI leaves the
    // address as it was.
    enum class NotifyBody { Unreadable, NoTuple, Read };
    static NotifyBody ReadNotifyBody(const std::string& body, TunnelInfo& info);
    // The key a request is filed under.
    static std::string KeyOf(const std::string& host, int port, const TunnelInfo& request);
    int RecordCount() const { return static_cast<int>(records_.size()); }

private:
    void onUpdate(sip::ClientSubscriptionHandle h, const sip::Message& notify);
    CBCAppDlgSet* RecordOf(const sip::ClientSubscriptionHandle& h) const;

    sip::UserAgent& dum_;
    // Key -> the dialog set of the subscription currently serving it.
    std::map<std::string, sip::DialogSetId> records_;
};
