#pragma once
// Requests to place a call, sent by the phone system as a text/plain NOTIFY
// outside any dialog. The body has exactly this form:
//   source:<value> WS destination:<value> WS displayname:<value>
// (WS any run of space, tab, CR, LF). A value runs to the first CRLF that is
// neither followed by a space or tab nor preceded by an unescaped backslash,
// or to the end. The listener registered for the To user gets
// makeCallRequest("<display name>[#/]<source>", destination).
#include <string>

#include "engine/sip/OODNotifyHandler.h"

struct MakeCallRequest {
    std::string source;
    std::string destination;
    std::string displayName;
};

// False for any body that strays from the form.
bool ParseMakeCallBody(const std::string& body, MakeCallRequest& out);

class MakeCallCallback : public OODNotifyHandler::Callback {
public:
    static void Register(sip::UserAgent& dum);
    // Always 200: a body off the form, or no listener, only means no event.
    int Handle(const sip::Message& request) override;
};
