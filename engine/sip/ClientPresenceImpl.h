#pragma once
// Presence subscriptions of lines: one subscription per line and target,
// whose NOTIFYs become the line listener's presenceUpdate events (one per
// tuple, in document order) and presenceUpdateDone. ClientMWIImpl reuses the
// subscription handling for message-waiting summaries.
//
// One handler per event package exists while the SIP stack runs (Register
// installs it); without one, Subscribe and Unsubscribe do nothing. All of it
// runs on the stack thread; the line hands its calls over.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/THolder.h"
#include "engine/sip/CPAppDlgSet.h"
#include "engine/sip/Handlers.h"
#include "engine/sip/ISIPLine.h"

namespace sip {
class UserAgent;
}

class ClientPresenceImpl : public sip::ClientSubscriptionHandler {
public:
    explicit ClientPresenceImpl(sip::UserAgent& dum);
    ~ClientPresenceImpl() override;

    // Replaces the process's presence handler with one for dum (none when dum is null).
    static void Register(sip::UserAgent* dum);
    static void Subscribe(MTObjects::THolder<ISIPLine> line, const std::string& target, int expires, bool useTcp);
    static void Unsubscribe(MTObjects::THolder<ISIPLine> line, const std::string& target);

    void onUpdatePending(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder) override;
    void onUpdateActive(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder) override;
    void onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder) override;
    int onRequestRetry(sip::ClientSubscriptionHandle h, int retrySeconds, const sip::Message& response) override;
    int onRequestRefused(sip::ClientSubscriptionHandle h, const sip::Message& response) override;
    void onTerminated(sip::ClientSubscriptionHandle h, const sip::Message* msg) override;
    void onNewSubscription(sip::ClientSubscriptionHandle h, const sip::Message& notify) override;

    // The subscription entry: SUBSCRIBE to target for this handler's event.
    virtual void SubscribeEntry(MTObjects::THolder<ISIPLine> line, const std::string& target, int expires,
                                bool useTcp);
    // Ends the subscription of line to target (the first live one).
    void UnsubscribeEntry(MTObjects::THolder<ISIPLine> line, const std::string& target);
    // True while line has a live subscription to target.
    bool IsSubscribed(const MTObjects::THolder<ISIPLine>& line, const std::string& target);

protected:
    // Reads one NOTIFY's body into listener events.
    virtual void onUpdate(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder);
    void MakeSubscription(MTObjects::THolder<ISIPLine> line, const std::string& target, int expires,
                          const std::string& event, const std::string& accept, bool useTcp);
    CPAppDlgSet* DialogSetOf(const sip::ClientSubscriptionHandle& h) const;
    // The listener of the subscription's line; empty when it has none or it is not valid.
    static MTObjects::THolder<ILineListener> ListenerOf(CPAppDlgSet* ads);

    sip::UserAgent& dum_;
    // Per target, one dialog-set handle per subscription made to it.
    std::map<std::string, std::vector<sip::AppDialogSetHandle>> targets_;

private:
    CPAppDlgSet* LiveDialogSet(const sip::AppDialogSetHandle& h, const MTObjects::THolder<ISIPLine>& line) const;
};
