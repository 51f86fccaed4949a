#pragma once
// Follows a transfer: the implicit subscription a REFER creates reports the
// transferee's progress as sipfrag NOTIFYs.
#include "engine/sip/Handlers.h"

class ClientSubscrHandler : public sip::ClientSubscriptionHandler {
public:
    static ClientSubscrHandler& Instance();
    // NOTIFYs are answered 200 by the user agent; nothing else to do for them.
    int onRequestRetry(sip::ClientSubscriptionHandle, int, const sip::Message&) override { return -1; }
    void onTerminated(sip::ClientSubscriptionHandle h, const sip::Message* msg) override;

private:
    ClientSubscrHandler() = default;
};
