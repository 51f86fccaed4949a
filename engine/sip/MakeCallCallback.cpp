/*
 * Parses the fixed three-keyword text/plain body of a make-call NOTIFY and raises makeCallRequest
 * on the To user's listener. Handle looks the listener up before parsing, so a body for a user
 * with no listener is never read. Every outcome is answered 200.
 */
#include "engine/sip/MakeCallCallback.h"

#include "engine/sip/LineListenerRegistry.h"
#include "platform/Log.h"

namespace {

bool TakeKeyword(const std::string& body, size_t& pos, const char* keyword) {
    std::string k(keyword);
    // pos stays at most body.size() through the parse, so compare never throws; a body shorter
    // than the keyword simply compares unequal.
    if (body.compare(pos, k.size(), k) != 0) return false;
    pos += k.size();
    return true;
}

// The value from pos to its terminating CRLF (or the end); pos ends on the CRLF.
std::string TakeValue(const std::string& body, size_t& pos) {
    size_t start = pos;
    size_t i = pos;
    // Stops one short of the end because body[i + 1] is read; each candidate CRLF is then tested
    // for folding and escaping.
    for (; i + 1 < body.size(); ++i) {
        if (body[i] != '\r' || body[i + 1] != '\n') continue;
        if (i + 2 < body.size() && (body[i + 2] == ' ' || body[i + 2] == '\t')) continue;  // folded
        size_t slashes = 0;
        while (i - slashes > start && body[i - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 1) continue;  // an escaped line end
        break;
    }
    // No ending CRLF was found, so the value runs to the end of the body.
    if (i + 1 >= body.size()) i = body.size();
    pos = i;
    return body.substr(start, i - start);
}

void SkipWhite(const std::string& body, size_t& pos) {
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t' || body[pos] == '\r' || body[pos] == '\n'))
        ++pos;
}

}  // namespace

// Everything is built in r, so out is left untouched when any step fails.
bool ParseMakeCallBody(const std::string& body, MakeCallRequest& out) {
    MakeCallRequest r;
    size_t pos = 0;
    if (!TakeKeyword(body, pos, "source:")) return false;
    // Values keep their backslashes and fold whitespace as received; nothing is unescaped.
    r.source = TakeValue(body, pos);
    SkipWhite(body, pos);
    if (!TakeKeyword(body, pos, "destination:")) return false;
    r.destination = TakeValue(body, pos);
    SkipWhite(body, pos);
    if (!TakeKeyword(body, pos, "displayname:")) return false;
    r.displayName = TakeValue(body, pos);
    SkipWhite(body, pos);
    // Text after the display name's terminating CRLF fails the parse, e.g.
    // "...displayname:Bob\r\nextra".
    if (pos != body.size()) return false;
    out = r;
    return true;
}

void MakeCallCallback::Register(sip::UserAgent& dum) {
    static MakeCallCallback callback;
    OODNotifyHandler::Instance().AddCallback(dum, "text/plain", &callback);
}

int MakeCallCallback::Handle(const sip::Message& request) {
    if (!request.HasBody()) return 200;
    MTObjects::THolder<ILineListener> listener = LineListenerRegistry::MakeCall().Find(request.to.uri.user);
    if (listener.IsEmpty()) return 200;
    MakeCallRequest call;
    if (!ParseMakeCallBody(request.body, call)) {
        platform::Log(1, "* make call request ignored() body off the form\n");
        return 200;
    }
    // E.g. display name Bob and source 1001 give "Bob[#/]1001". The c_str pointers live only as
    // long as these locals, that is, during the call.
    std::string source = call.displayName + "[#/]" + call.source;
    listener->makeCallRequest(source.c_str(), call.destination.c_str());
    return 200;
}
