/*
 * Turns the end of a transfer's implicit subscription into the call's outcome. The subscription's
 * user agent and id locate the call. The final sipfrag status decides: 200 marks the call
 * transferred and hangs it up; any other status reports a failed transfer to the call listener and
 * retrieves the call.
 */
#include "engine/sip/ClientSubscrHandler.h"

#include "engine/sip/ICall.h"
#include "engine/sip/ISHandler.h"
#include "platform/Log.h"

ClientSubscrHandler& ClientSubscrHandler::Instance() {
    static ClientSubscrHandler handler;
    return handler;
}

void ClientSubscrHandler::onTerminated(sip::ClientSubscriptionHandle h, const sip::Message* msg) {
    sip::InviteSessionHandle session;
    session.ua = h.ua;
    session.id = h.id;
    MTObjects::THolder<ISIPCall> sipCall = ISHandler::Instance().FindCall(session);
    int status = 0;
    // Returns when there is no call, no message, a body that is not sipfrag, or an unreadable
    // status.
    if (sipCall.IsEmpty() || !msg || msg->contentType != "message/sipfrag" || !sip::ParseSipfragStatus(msg->body, status))
        return;  // the implicit subscription ends with its terminating NOTIFY
    MTObjects::THolder<ICall> call = sipCall->GetCall();
    if (call.IsEmpty()) return;
    if (status == 200) {
        call->SetState(CallStateTransferred);
        if (!call->Hangup()) platform::Log(1, "* transfer done() the transferred call could not be ended\n");
        return;
    }
    MTObjects::THolder<ICallListener> listener = call->GetCallListener();
    if (!listener.IsEmpty()) listener->RequestFailed(call, kRequestFailedTransfer, status, nullptr);
    // Back to the party the transfer was for; a call not held from here stays as it is.
    if (!call->Unhold())
        platform::Log(1, "* transfer refused() %d; the call is %s and was not retrieved\n", status,
                      StateName(static_cast<CallState>(call->GetState())));
}
