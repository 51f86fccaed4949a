#pragma once
// Message-waiting summaries sent outside any subscription: the voice-message
// counts go to the message_waiting event of the listener registered for the
// NOTIFY's To user.
#include "engine/sip/OODNotifyHandler.h"

class MWICallback : public OODNotifyHandler::Callback {
public:
    static void Register(sip::UserAgent& dum);
    // 200, or 400 for a body that is not a message summary.
    int Handle(const sip::Message& request) override;
};
