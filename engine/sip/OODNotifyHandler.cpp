#include "engine/sip/OODNotifyHandler.h"

#include <cctype>

#include "engine/sip/UserAgent.h"

namespace {
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

OODNotifyHandler& OODNotifyHandler::Instance() {
    static OODNotifyHandler handler;
    return handler;
}

void OODNotifyHandler::AddCallback(sip::UserAgent& dum, const std::string& mimeType, Callback* callback) {
    // Installed in every user agent a stack builds, not once per process:
    // a later stack needs it as much as the first.
    dum.addOutOfDialogHandler("NOTIFY", this);
    dum.addAcceptedNotifyType(mimeType);
    callbacks_[Lower(mimeType)] = callback;
}

void OODNotifyHandler::onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::Message& request) {
    sip::UserAgent* dum = h.ua;
    if (!dum) return;
    auto it = request.HasBody() ? callbacks_.find(Lower(request.contentType)) : callbacks_.end();
    if (it == callbacks_.end() || !it->second) {
        dum->respond(h, 405);
        return;
    }
    dum->respond(h, it->second->Handle(request));
}
