/*
 * Chooses the dialog-set object the user agent uses for each new incoming request. Non-INVITE
 * requests, and INVITEs that match no line or call, get a plain dialog set. A Replaces INVITE
 * moves the replaced call's handler entry onto the call's current dialog set. An INVITE to a known
 * line gets the dialog set of a newly created call, which is registered with the handler.
 */
#include "engine/sip/ADSFactory.h"

#include "engine/sip/ISHandler.h"
#include "engine/sip/UserAgent.h"
#include "platform/Log.h"

sip::AppDialogSet* ADSFactory::createAppDialogSet(sip::UserAgent& ua, const sip::Message& request) {
    if (request.method != "INVITE") return new sip::AppDialogSet(ua);

    ISHandler& handler = ISHandler::Instance();
    if (request.hasReplaces && !request.replaces.callId.empty()) {
        sip::InviteSessionHandle replaced = ua.findSessionByReplaces(request.replaces);
        // The handler is asked only when the user agent found a valid session for the Replaces
        // dialog.
        MTObjects::THolder<ISIPCall> call = replaced.isValid() ? handler.FindCall(replaced) : nullptr;
        if (!call.IsEmpty()) {
            // The handle from CreateDialogSet is the one ended below. The handler's entry moves
            // from it to the call's current dialog set, which is then added and returned.
            sip::AppDialogSetHandle old = call->CreateDialogSet();
            sip::AppDialogSetHandle fresh = call->GetDialogSetHandle();
            handler.MoveCall(old, fresh);
            ua.endDialogSet(old.getId());
            handler.AddCall(fresh, call);
            // If the user agent has no dialog set for that id, control falls through to the log
            // and a plain dialog set.
            if (sip::AppDialogSet* ads = ua.find(fresh.getId())) return ads;
        }
        // It names no call of ours: no new call is made for it (the invite
        // handler answers 481), so it never rings, answers or takes ports.
        platform::Log(1, "* incoming call() Replaces names no dialog of ours\n");
        return new sip::AppDialogSet(ua);
    }

    // The line is looked up by the request URI's address of record.
    MTObjects::THolder<ISIPLine> line = handler.FindLine(request.requestUri.AorText());
    if (line.IsEmpty()) {
        platform::Log(1, "* incoming call() no line for %s\n", request.requestUri.AorText().c_str());
        return new sip::AppDialogSet(ua);
    }
    MTObjects::THolder<ISIPCall> call = line->CreateCall();
    if (call.IsEmpty()) return new sip::AppDialogSet(ua);
    sip::AppDialogSetHandle handle = call->GetDialogSetHandle();
    handler.AddCall(handle, call);
    // A missing dialog set still yields a plain one, so the user agent always gets an object; the
    // call stays registered with the handler.
    sip::AppDialogSet* ads = ua.find(handle.getId());
    return ads ? ads : new sip::AppDialogSet(ua);
}
