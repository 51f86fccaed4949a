#pragma once
// Answers every NOTIFY that belongs to no dialog: a callback chosen by the
// body's type ("type/subtype", letter case ignored) reads it and passes it to
// the listener of the line the NOTIFY is addressed to. No body, or a type
// without a callback: 405.
#include <map>
#include <string>

#include "engine/sip/Handlers.h"

namespace sip {
class UserAgent;
}

class OODNotifyHandler : public sip::OutOfDialogHandler {
public:
    class Callback {
    public:
        virtual ~Callback() = default;
        // Reads the request; returns the status it is answered with.
        virtual int Handle(const sip::Message& request) = 0;
    };

    static OODNotifyHandler& Instance();

    // Installs the handler for NOTIFY in dum and files callback under mimeType;
    // dum also accepts that body type. Stack thread, while the stack is built.
    void AddCallback(sip::UserAgent& dum, const std::string& mimeType, Callback* callback);

    void onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::Message& request) override;

private:
    OODNotifyHandler() = default;
    std::map<std::string, Callback*> callbacks_;  // lower-case type/subtype
};
