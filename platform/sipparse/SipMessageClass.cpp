#include "platform/sipparse/SipMessageClass.h"

#include <sofia-sip/msg_mclass.h>
#include <sofia-sip/msg_parser.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_parser.h>
#include <sofia-sip/url.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sipparse/StoppedStreams.h"

namespace platform::sipparse {
namespace {

bool IsTokenChar(unsigned char c) { return std::isalnum(c) || (c != '\0' && std::strchr("-.!%*_+`'~", c)); }
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the NUL-terminated method text, which must be a token: a method
// the library knows keeps its own value and name (copies of a header share
// the library's own name of a known method rather than copy it), any other
// is an extension method named by the text.
bool ReadMethod(char* text, sip_method_t& method, char const*& name) {
    if (*text == '\0') return false;
    for (const char* c = text; *c; ++c)
        if (!IsTokenChar(static_cast<unsigned char>(*c))) return false;
    // The library's reader may cut its text where it stops: it reads a copy.
    std::string copy(text);
    char* at = copy.data();
    char const* read = nullptr;
    const sip_method_t known = sip_method_d(&at, &read);
    if (known > sip_method_unknown && *at == '\0') {
        method = known;
        name = sip_method_name(known, text);
    } else {
        method = sip_method_unknown;
        name = text;
    }
    return true;
}

// Method SP Request-URI SP SIP-Version. A line of that shape whose
// Request-URI does not read (white space inside it, for one) is read all
// the same, its Request-URI marked invalid: the library's sanity check then
// answers the request 400.
issize_t RequestLineRead(msg_header_t* header, char* s) {
    auto* request = reinterpret_cast<sip_request_t*>(header);
    const size_t methodLength = std::strcspn(s, " \t");
    if (methodLength == 0 || s[methodLength] == '\0') return -1;
    s[methodLength] = '\0';
    char* uri = s + methodLength + 1;
    while (IsWhite(*uri)) ++uri;
    char* end = uri + std::strlen(uri);
    while (end > uri && IsWhite(end[-1])) *--end = '\0';
    char* version = end;
    while (version > uri && !IsWhite(version[-1])) --version;
    if (version == uri) return -1;  // no Request-URI
    char* uriEnd = version;
    while (uriEnd > uri && IsWhite(uriEnd[-1])) --uriEnd;
    *uriEnd = '\0';
    if (!ReadMethod(s, request->rq_method, request->rq_method_name)) return -1;
    if (sip_version_d(&version, &request->rq_version) < 0 || *version != '\0') return -1;
    if (std::strpbrk(uri, " \t\r\n") != nullptr || url_d(request->rq_url, uri) < 0) {
        std::memset(request->rq_url, 0, sizeof request->rq_url);
        request->rq_url->url_type = url_invalid;
    }
    return 0;
}

// Every message's first line comes through one of the two start-line
// readers (the library tells a status line by a '/' in its first token),
// read into the message's own memory: the message is followed from there.
issize_t RequestLineDecode(su_home_t* home, msg_header_t* header, char* s, isize_t) {
    FollowStreamMessage(home);
    return RequestLineRead(header, s);
}

issize_t StatusLineDecode(su_home_t* home, msg_header_t* header, char* s, isize_t length) {
    FollowStreamMessage(home);
    return sip_status_d(home, header, s, length);
}

// Number SP Method, the method any token.
issize_t CSeqDecode(su_home_t*, msg_header_t* header, char* s, isize_t) {
    auto* cseq = reinterpret_cast<sip_cseq_t*>(header);
    const size_t digits = std::strspn(s, "0123456789");
    if (digits == 0 || !IsWhite(s[digits])) return -1;
    char* at = s;
    if (msg_uint32_d(&at, &cseq->cs_seq) < 0) return -1;
    char* method = s + digits;
    while (IsWhite(*method)) ++method;
    char* end = method + std::strcspn(method, " \t\r\n");
    for (char* rest = end; *rest; ++rest)
        if (!IsWhite(*rest)) return -1;
    *end = '\0';
    return ReadMethod(method, cseq->cs_method, cseq->cs_method_name) ? 0 : -1;
}

// The Via text without empty parameters (";;", a trailing ";") and empty
// list elements (",,", a leading or trailing ","); quoted strings and
// bracketed addresses stay as they are. Nothing when a quote or bracket is
// left open. One pass, each byte copied at most once: a hostile header of
// any length costs what its bytes do.
bool WithoutEmptyParts(const char* text, std::string& out) {
    out.clear();
    size_t element = 0;       // where the current list element starts in out
    size_t part = 0;          // where its current part (";..." after the first) starts
    bool firstPart = true;    // the part is the element's sent-by
    bool blankPart = true;    // nothing but white space in the part so far
    bool blankSentBy = true;  // the element's sent-by was blank: the element goes
    auto endPart = [&] {
        if (firstPart) {
            blankSentBy = blankPart;
            firstPart = false;
        } else if (blankPart) {
            out.resize(part);
        }
    };
    auto startElement = [&] {
        element = out.size();
        if (!out.empty()) out += ',';
        firstPart = true;
        blankPart = true;
    };
    startElement();
    bool quoted = false, escaped = false;
    int bracket = 0;
    for (const char* c = text; *c; ++c) {
        if (quoted) {
            if (escaped)
                escaped = false;
            else if (*c == '\\')
                escaped = true;
            else if (*c == '"')
                quoted = false;
        } else if (*c == '"') {
            quoted = true;
        } else if (*c == '[') {
            ++bracket;
        } else if (*c == ']') {
            --bracket;
        } else if (bracket == 0 && *c == ',') {
            endPart();
            if (blankSentBy) out.resize(element);
            startElement();
            continue;
        } else if (bracket == 0 && *c == ';') {
            endPart();
            part = out.size();
            out += ';';
            blankPart = true;
            continue;
        }
        out += *c;
        if (!IsWhite(*c)) blankPart = false;
    }
    if (quoted || bracket != 0) return false;
    endPart();
    if (blankSentBy) out.resize(element);
    return true;
}

// The library reads a Via list one element at a time, handing the rest of
// the line back to this reader for each next element: the text is cleaned
// once, by the outermost call, so a list of n elements costs n steps, not n
// cleanings of what is left.
thread_local int tViaDepth = 0;

issize_t ViaDecode(su_home_t* home, msg_header_t* header, char* s, isize_t length) {
    if (tViaDepth > 0) return sip_via_d(home, header, s, length);
    std::string cleaned;
    if (WithoutEmptyParts(s, cleaned) && cleaned.size() < std::strlen(s)) {
        // Shorter than the text it replaces, so it fits in its place.
        std::memcpy(s, cleaned.c_str(), cleaned.size() + 1);
        length = static_cast<isize_t>(cleaned.size());
    }
    ++tViaDepth;
    const issize_t read = sip_via_d(home, header, s, length);
    --tViaDepth;
    return read;
}

// Makes `mc` parse the header of `original`'s name with `mine`. Headers of
// the original class (the ones the library makes) must still find their
// place in a message: the original stays in the table, later in the same
// probe sequence, where a search by class finds it but one by name finds
// `mine` first.
bool ParseWith(msg_mclass_t* mc, msg_hclass_t* original, msg_hclass_t* mine) {
    const int size = mc->mc_hash_size;
    if (original->hc_hash <= 0 || mc->mc_hash_used + 1 >= size) return false;
    int at = original->hc_hash % size;
    while (mc->mc_hash[at].hr_class && mc->mc_hash[at].hr_class != original) at = (at + 1) % size;
    if (mc->mc_hash[at].hr_class != original) return false;
    int free = (at + 1) % size;
    while (mc->mc_hash[free].hr_class) free = (free + 1) % size;
    mc->mc_hash[free] = mc->mc_hash[at];
    mc->mc_hash[at].hr_class = mine;
    ++mc->mc_hash_used;
    return true;
}

struct Classes {
    msg_hclass_s request = *sip_request_class;
    msg_hclass_s status = *sip_status_class;
    msg_hclass_s cseq = *sip_cseq_class;
    msg_hclass_s via = *sip_via_class;
    std::array<msg_href_t, MC_SHORT_SIZE> shortForms{};
    msg_mclass_t* mclass = nullptr;
    bool ready = false;

    Classes() {
        request.hc_parse = RequestLineDecode;
        status.hc_parse = StatusLineDecode;
        cseq.hc_parse = CSeqDecode;
        via.hc_parse = ViaDecode;
        mclass = msg_mclass_clone(sip_default_mclass(), 0, msg_mclass_copy);
        if (!mclass) return;
        // The start lines have no name: a header of either class is placed
        // by its hash, never by its class.
        mclass->mc_request->hr_class = &request;
        mclass->mc_status->hr_class = &status;
        if (!ParseWith(mclass, sip_cseq_class, &cseq) || !ParseWith(mclass, sip_via_class, &via)) return;
        // Via's short form "v" too.
        if (mclass->mc_short) {
            for (size_t i = 0; i < shortForms.size(); ++i) {
                shortForms[i] = mclass->mc_short[i];
                if (shortForms[i].hr_class == sip_via_class) shortForms[i].hr_class = &via;
            }
            mclass->mc_short = shortForms.data();
        }
        ready = true;
    }
};

}  // namespace

msg_mclass_t const* SipMessageClass() {
    // Never freed: messages parsed with it may live until the process ends.
    static Classes* classes = new Classes();
    return classes->ready ? classes->mclass : sip_default_mclass();
}

}  // namespace platform::sipparse
