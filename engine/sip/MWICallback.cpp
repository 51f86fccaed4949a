/*
 * Registers one static callback for message-summary NOTIFYs and turns each readable body into a
 * message_waiting event for the To user's listener. The body is parsed before the listener lookup,
 * so a bad summary gets 400 even for a user with no listener.
 */
#include "engine/sip/MWICallback.h"

#include "engine/sip/LineListenerRegistry.h"
#include "engine/sip/MessageSummary.h"
#include "platform/Log.h"

void MWICallback::Register(sip::UserAgent& dum) {
    static MWICallback callback;
    OODNotifyHandler::Instance().AddCallback(dum, "application/simple-message-summary", &callback);
}

int MWICallback::Handle(const sip::Message& request) {
    if (!request.HasBody()) return 200;
    // Read first: an unreadable summary is refused whoever it is for.
    sip::MessageSummary summary;
    if (!sip::ParseMessageSummary(request.body, summary)) {
        platform::Log(1, "* message summary refused() unreadable body\n");
        return 400;
    }
    MTObjects::THolder<ILineListener> listener = LineListenerRegistry::MessageWaiting().Find(request.to.uri.user);
    if (listener.IsEmpty()) return 200;
    // Without a Voice-Message line both counts are 0; the urgent counts and the waiting flag are
    // not passed on. E.g. "Voice-Message: 2/5" gives message_waiting(2, 5).
    listener->message_waiting(summary.hasVoice ? summary.voiceNew : 0, summary.hasVoice ? summary.voiceOld : 0);
    return 200;
}
