#pragma once
// The handler kinds through which the user agent reports SIP outcomes to the
// engine. One process-wide object per kind is installed in the user agent;
// each finds its engine object through the event's application dialog set.
// All callbacks run on the stack thread; Message copies stay valid after it.
#include <string>

#include "engine/sip/AppDialogSet.h"
#include "engine/sip/SipMessage.h"

namespace sip {

class ClientRegistrationHandler {
public:
    virtual ~ClientRegistrationHandler() = default;
    // A REGISTER (first or refresh) was answered 2xx.
    virtual void onSuccess(ClientRegistrationHandle h, const Message& response) = 0;
    // The bindings were removed (answer to the REGISTER with expires 0).
    virtual void onRemoved(ClientRegistrationHandle h, const Message& response) = 0;
    // A REGISTER was answered 408 (received or a transaction timeout). <0 gives
    // up (onFailure follows), 0 resends now, N resends after N seconds.
    virtual int onRequestRetry(ClientRegistrationHandle h, int retrySeconds, const Message& response) = 0;
    // Failed for good; the dialog set is destroyed right after this returns.
    virtual void onFailure(ClientRegistrationHandle h, const Message& response) = 0;
};

enum class TerminatedReason { PeerEnded, EndedLocally, Failed, Cancelled };

// Invite-session events. Every callback has an empty default so the call
// handler overrides what it uses.
class InviteSessionHandler {
public:
    virtual ~InviteSessionHandler() = default;
    // A new INVITE on a new dialog set (the factory chose the dialog set).
    virtual void onNewSession(ServerInviteSessionHandle, const Message& /*invite*/) {}
    // The first response with a To tag of an INVITE we sent.
    virtual void onNewSession(ClientInviteSessionHandle, const Message& /*response*/) {}
    virtual void onFailure(ClientInviteSessionHandle, const Message& /*response*/) {}
    virtual void onEarlyMedia(ClientInviteSessionHandle, const Message& /*response*/, const std::string& /*sdp*/) {}
    virtual void onProvisional(ClientInviteSessionHandle, const Message& /*response*/) {}
    // Our INVITE was answered 2xx (the library sends the ACK).
    virtual void onConnected(ClientInviteSessionHandle, const Message& /*response*/) {}
    // The ACK of our 2xx arrived.
    virtual void onConnectedConfirmed(InviteSessionHandle, const Message& /*ack*/) {}
    // msg: the related message when there is one (BYE, CANCEL, failure response).
    virtual void onTerminated(InviteSessionHandle, TerminatedReason, const Message* /*msg*/) {}
    virtual void onOffer(InviteSessionHandle, const Message&, const std::string& /*sdp*/) {}
    virtual void onAnswer(InviteSessionHandle, const Message&, const std::string& /*sdp*/) {}
    virtual void onOfferRejected(InviteSessionHandle, const Message* /*response*/) {}
    // An INVITE or re-INVITE without SDP: this side must make the offer.
    virtual void onOfferRequired(InviteSessionHandle, const Message& /*request*/) {}
    virtual void onInfo(InviteSessionHandle, const Message& /*info*/) {}
    virtual void onInfoSuccess(InviteSessionHandle, const Message& /*response*/) {}
    virtual void onInfoFailure(InviteSessionHandle, const Message& /*response*/) {}
    virtual void onRefer(InviteSessionHandle, const Message& /*refer*/) {}
    virtual void onReferAccepted(InviteSessionHandle, const Message& /*response*/) {}
    virtual void onReferRejected(InviteSessionHandle, const Message& /*response*/) {}
};

// Client subscriptions of one event (the implicit "refer" subscription of a
// transfer, presence, message-summary, tunnel-info).
class ClientSubscriptionHandler {
public:
    virtual ~ClientSubscriptionHandler() = default;
    virtual void onUpdatePending(ClientSubscriptionHandle, const Message& /*notify*/, bool /*outOfOrder*/) {}
    virtual void onUpdateActive(ClientSubscriptionHandle, const Message& /*notify*/, bool /*outOfOrder*/) {}
    virtual void onUpdateExtension(ClientSubscriptionHandle, const Message& /*notify*/, bool /*outOfOrder*/) {}
    virtual int onRequestRetry(ClientSubscriptionHandle, int /*retrySeconds*/, const Message& /*notify*/) { return -1; }
    // A SUBSCRIBE refused before the notifier ever took the subscription
    // (not 408, no Retry-After): seconds until it is sent again,
    // kHoldRefused to keep the subscription without sending again until the
    // engine ends it, or -1 to end it (onTerminated).
    static constexpr int kHoldRefused = -2;
    virtual int onRequestRefused(ClientSubscriptionHandle, const Message& /*response*/) { return -1; }
    // msg: the terminating NOTIFY or response, null on a timeout.
    virtual void onTerminated(ClientSubscriptionHandle, const Message* /*msg*/) {}
    virtual void onNewSubscription(ClientSubscriptionHandle, const Message& /*notify*/) {}
};

// Requests outside any dialog (NOTIFY of message waiting, make-call requests).
class OutOfDialogHandler {
public:
    virtual ~OutOfDialogHandler() = default;
    // The handler answers with UserAgent::respond(h, status) during the callback;
    // a request left unanswered gets 500.
    virtual void onReceivedRequest(ServerOutOfDialogReqHandle h, const Message& request) = 0;
};

// Chooses the application dialog set of each request that starts a new dialog set.
class AppDialogSetFactory {
public:
    virtual ~AppDialogSetFactory() = default;
    // Returns a dialog set made on ua (it belongs to ua from construction).
    virtual AppDialogSet* createAppDialogSet(UserAgent& ua, const Message& request) = 0;
};

}  // namespace sip
