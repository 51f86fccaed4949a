/*
 * Wraps a message of the sofia-sip library in SipMessage and SipUri, with header access by text.
 * `parse` builds a message from text and keeps it only if it is a request or response that parsed
 * cleanly and has Call-ID, CSeq, From and To. The getters read the parsed `sip_t`. Most setters
 * find the library's header class by name, remove every header of that class, and add one or more
 * parsed from the new text. `makeResponse` writes its answer as text and runs it through `parse`,
 * then copies the request's source address onto it, so `sourceHost` and `transport` report where
 * the request came from. `logText` is `encode` with credential values masked.
 */
#include "tunnel/sip/SipMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/msg_mclass.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/su.h>
#include <sofia-sip/url.h>

#include <cstring>
#include <strings.h>
#include <random>

#include "platform/sipparse/LibraryText.h"
#include "platform/sipparse/SipMessageClass.h"
#include "tunnel/sip/SofiaMessage.h"

namespace tunnel {
namespace {

using platform::sipparse::HeaderText;

// A scratch allocation area for one operation.
class Home {
public:
    // Everything allocated in this home, such as the `url_t` from `url_make`, is freed with it, so
    // callers copy what they need into `std::string`s before the `Home` goes out of scope.
    Home() { su_home_init(home_); }
    ~Home() { su_home_deinit(home_); }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    su_home_t* get() { return home_; }

private:
    su_home_t home_[1] = {SU_HOME_INIT(home_)};
};

// Maps each list kind to the library's header class for that list; a value outside the four cases
// gives null.
msg_hclass_t* ListClass(SipMessage::List list) {
    switch (list) {
        case SipMessage::List::Via: return sip_via_class;
        case SipMessage::List::Route: return sip_route_class;
        case SipMessage::List::RecordRoute: return sip_record_route_class;
        case SipMessage::List::Contact: return sip_contact_class;
    }
    return nullptr;
}

// Looks the name up in the default SIP message class; unknown names, and those that resolve to the
// unknown or error class, give null, so `header` then returns nothing and `setHeader` throws.
msg_hclass_t* NamedClass(const std::string& name) {
    msg_href_t const* ref = msg_find_hclass(sip_default_mclass(), name.c_str(), nullptr);
    if (!ref || !ref->hr_class || ref->hr_class == sip_unknown_class || ref->hr_class == sip_error_class)
        return nullptr;
    return ref->hr_class;
}

// The address of the field in the `sip_t` where headers of that class hang, first one first; null
// when the message class has no such field.
msg_header_t** Slot(const SipMessage::Impl& impl, msg_hclass_t* hc) {
    return msg_hclass_offset(msg_mclass(impl.msg), reinterpret_cast<msg_pub_t*>(impl.sip()), hc);
}

void RemoveAll(SipMessage::Impl& impl, msg_hclass_t* hc) {
    msg_header_t** slot = Slot(impl, hc);
    // Removes the whole chain that starts at the slot, not only its first header.
    if (slot && *slot) msg_header_remove_all(impl.msg, reinterpret_cast<msg_pub_t*>(impl.sip()), *slot);
}

// The library parses value into a header of class hc and adds it; a result of 0 means it parsed
// and was added.
bool Append(SipMessage::Impl& impl, msg_hclass_t* hc, const std::string& value) {
    return msg_header_add_make(impl.msg, reinterpret_cast<msg_pub_t*>(impl.sip()), hc, value.c_str()) == 0;
}

// Twelve hex digits of 4 bits each give 48 random bits. The generator is seeded once per thread.
// Because 2^64 is a multiple of 16, `random() % 16` picks each digit evenly.
std::string RandomTag() {
    static thread_local std::mt19937_64 random(std::random_device{}());
    static const char kHex[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 12; ++i) tag += kHex[random() % 16];
    return tag;
}

}  // namespace

std::optional<SipUri> SipUri::parse(const std::string& text) {
    std::string uriText = text;
    // Display-name form such as "Bob <sip:b@h;lr>" keeps only "sip:b@h;lr"; a '<' with no '>'
    // after it rejects the text.
    size_t open = text.find('<');
    if (open != std::string::npos) {
        size_t close = text.find('>', open);
        if (close == std::string::npos) return std::nullopt;
        uriText = text.substr(open + 1, close - open - 1);
    }
    Home home;
    url_t* url = url_make(home.get(), uriText.c_str());
    // A URL the library cannot classify, or one without a host, gives nothing.
    if (!url || url->url_type == url_invalid || !url->url_host) return std::nullopt;
    SipUri uri;
    uri.scheme = url->url_scheme ? url->url_scheme : "";
    uri.user = url->url_user ? url->url_user : "";
    uri.host = url->url_host;
    // A port of "70000" is rejected, while "5060" becomes 5060; without a port, `uri.port` keeps
    // its default.
    if (url->url_port && *url->url_port) {
        unsigned long port = std::strtoul(url->url_port, nullptr, 10);
        if (port > 65535) return std::nullopt;
        uri.port = static_cast<uint16_t>(port);
    }
    // Parameters stay as raw text after the first ';' and are searched later by `FindParam`.
    uri.params = url->url_params ? url->url_params : "";
    return uri;
}

namespace {

// The parameter's text after '=' ("" for a flag), or nothing when absent.
std::optional<std::string> FindParam(const std::string& params, const std::string& name) {
    size_t at = 0;
    // Splits on ';' outside double quotes and compares each key case-insensitively by its whole
    // length. For "transport=TCP;lr", name "lr" gives "" (a flag), "transport" gives "TCP" and
    // "maddr" gives nothing.
    while (at <= params.size()) {
        size_t end = at;
        bool quoted = false;
        while (end < params.size() && (quoted || params[end] != ';')) {
            if (params[end] == '"') quoted = !quoted;
            ++end;
        }
        std::string item = params.substr(at, end - at);
        size_t equals = item.find('=');
        std::string key = item.substr(0, equals);
        if (key.size() == name.size() && ::strncasecmp(key.c_str(), name.c_str(), key.size()) == 0)
            return equals == std::string::npos ? std::string() : item.substr(equals + 1);
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

bool SipUri::hasParam(const std::string& name) const { return FindParam(params, name).has_value(); }

std::string SipUri::param(const std::string& name) const {
    std::string text = FindParam(params, name).value_or("");
    // Strips one pair of surrounding quotes, so a value written "\"a b\"" reads a b.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

std::unique_ptr<SipMessage> WrapMessage(msg_t* msg) {
    return std::make_unique<SipMessage>(std::make_unique<SipMessage::Impl>(msg));
}

SipMessage::SipMessage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SipMessage::SipMessage(const SipMessage& other)
    : impl_(std::make_unique<Impl>(msg_dup(other.impl_->msg))),
      forcedTarget_(other.forcedTarget_),
      arrivalAddress_(other.arrivalAddress_),
      answersOwnRequest_(other.answersOwnRequest_) {
    // `msg_dup` returns null when it cannot allocate.
    if (!impl_->msg) throw std::bad_alloc();
    // The copy remembers where the original came from, for replies and logs.
    if (su_addrinfo_t* from = msg_addrinfo(other.impl_->msg); from && from->ai_addrlen) {
        msg_set_address(impl_->msg, reinterpret_cast<su_sockaddr_t const*>(from->ai_addr),
                        static_cast<socklen_t>(from->ai_addrlen));
        // The protocol is copied as well, because `transport` tells TCP from UDP by `ai_protocol`.
        if (su_addrinfo_t* to = msg_addrinfo(impl_->msg)) to->ai_protocol = from->ai_protocol;
    }
}

SipMessage::~SipMessage() = default;

std::unique_ptr<SipMessage> SipMessage::parse(std::string_view text) {
    if (text.empty()) return nullptr;
    msg_t* msg = msg_make(platform::sipparse::SipMessageClass(), 0, text.data(), static_cast<ssize_t>(text.size()));
    if (!msg) return nullptr;
    sip_t* sip = sip_object(msg);
    // Anything rejected here is destroyed at once, so each message returned carries these headers
    // and, if a request, a valid Request-URI.
    if (!sip || (!sip->sip_request && !sip->sip_status) || sip->sip_error || !sip->sip_call_id || !sip->sip_cseq ||
        !sip->sip_from || !sip->sip_to || (sip->sip_request && sip->sip_request->rq_url->url_type == url_invalid)) {
        msg_destroy(msg);
        return nullptr;
    }
    return WrapMessage(msg);
}

std::unique_ptr<SipMessage> SipMessage::makeResponse(const SipMessage& request, int status,
                                                     const std::string& reason) {
    sip_t* req = request.impl_->sip();
    if (!req || !req->sip_request) return nullptr;
    // The answer is written as text and parsed again, so it passes the same checks as any message
    // that arrived.
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    // Every Via of the request, in the request's order, as answers need.
    for (const std::string& via : request.values(List::Via)) text += "Via: " + via + "\r\n";
    auto line = [&](msg_header_t const* h, const char* name) {
        if (h) text += std::string(name) + ": " + HeaderText(h) + "\r\n";
    };
    line(reinterpret_cast<msg_header_t const*>(req->sip_from), "From");
    std::string to = req->sip_to ? HeaderText(reinterpret_cast<msg_header_t const*>(req->sip_to)) : "";
    // Only a request without a To tag gets a new one, and only above 100: a 100 carries the
    // request's To as it was, while a 180 gets ";tag=" plus 12 hex digits.
    if (req->sip_to && !req->sip_to->a_tag && status > 100) to += ";tag=" + RandomTag();
    text += "To: " + to + "\r\n";
    line(reinterpret_cast<msg_header_t const*>(req->sip_call_id), "Call-ID");
    line(reinterpret_cast<msg_header_t const*>(req->sip_cseq), "CSeq");
    text += "Content-Length: 0\r\n\r\n";
    auto response = parse(text);
    if (response) {
        // Copying the request's source makes `sourceHost`, `sourcePort` and `transport` of the
        // answer name where the request came from.
        if (su_addrinfo_t* from = msg_addrinfo(request.impl_->msg); from && from->ai_addrlen) {
            msg_set_address(response->impl_->msg, reinterpret_cast<su_sockaddr_t const*>(from->ai_addr),
                            static_cast<socklen_t>(from->ai_addrlen));
            if (su_addrinfo_t* to2 = msg_addrinfo(response->impl_->msg)) to2->ai_protocol = from->ai_protocol;
        }
    }
    return response;
}

bool SipMessage::isRequest() const { return impl_->sip()->sip_request != nullptr; }
bool SipMessage::isResponse() const { return impl_->sip()->sip_status != nullptr; }

std::string SipMessage::method() const {
    sip_t* sip = impl_->sip();
    return sip->sip_request && sip->sip_request->rq_method_name ? sip->sip_request->rq_method_name : "";
}

int SipMessage::status() const {
    sip_t* sip = impl_->sip();
    return sip->sip_status ? sip->sip_status->st_status : 0;
}

std::string SipMessage::reason() const {
    sip_t* sip = impl_->sip();
    return sip->sip_status && sip->sip_status->st_phrase ? sip->sip_status->st_phrase : "";
}

std::string SipMessage::cseqMethod() const {
    sip_t* sip = impl_->sip();
    return sip->sip_cseq && sip->sip_cseq->cs_method_name ? sip->sip_cseq->cs_method_name : "";
}

uint32_t SipMessage::cseq() const {
    sip_t* sip = impl_->sip();
    return sip->sip_cseq ? sip->sip_cseq->cs_seq : 0;
}

// Keeps the method and replaces only the number, e.g. "5 INVITE" set to 6 becomes "6 INVITE".
void SipMessage::setCseq(uint32_t sequence) {
    std::string method = cseqMethod();
    setHeader("CSeq", std::to_string(sequence) + " " + method);
}

std::string SipMessage::callId() const {
    sip_t* sip = impl_->sip();
    return sip->sip_call_id && sip->sip_call_id->i_id ? sip->sip_call_id->i_id : "";
}

std::string SipMessage::fromTag() const {
    sip_t* sip = impl_->sip();
    return sip->sip_from && sip->sip_from->a_tag ? sip->sip_from->a_tag : "";
}

std::string SipMessage::toTag() const {
    sip_t* sip = impl_->sip();
    return sip->sip_to && sip->sip_to->a_tag ? sip->sip_to->a_tag : "";
}

void SipMessage::setToTag(const std::string& tag) {
    sip_t* sip = impl_->sip();
    if (!sip->sip_to) return;
    // After the tag changes, the header's cached encoded text is cleared so that `encode` writes
    // it out again with the new tag.
    if (sip_to_tag(msg_home(impl_->msg), sip->sip_to, tag.c_str()) < 0) throw std::invalid_argument("invalid tag");
    msg_fragment_clear(sip->sip_to->a_common);
}

std::string SipMessage::requestUri() const {
    sip_t* sip = impl_->sip();
    if (!sip->sip_request) return "";
    return platform::sipparse::UrlText(sip->sip_request->rq_url);
}

void SipMessage::setRequestUri(const std::string& uri) {
    sip_t* sip = impl_->sip();
    if (!sip->sip_request) return;
    su_home_t* home = msg_home(impl_->msg);
    // A new request line keeps the method and takes the library's parse of uri; text that does not
    // parse throws and leaves the old line in place.
    sip_request_t* line = sip_request_create(home, sip->sip_request->rq_method, sip->sip_request->rq_method_name,
                                             URL_STRING_MAKE(uri.c_str()), nullptr);
    if (!line) throw std::invalid_argument("invalid Request-URI: " + uri);
    msg_header_replace(impl_->msg, reinterpret_cast<msg_pub_t*>(sip),
                       reinterpret_cast<msg_header_t*>(sip->sip_request), reinterpret_cast<msg_header_t*>(line));
}

std::vector<std::string> SipMessage::values(List list) const {
    std::vector<std::string> out;
    msg_header_t** slot = Slot(*impl_, ListClass(list));
    // One entry per header in the chain, in the order the message holds them.
    for (msg_header_t* h = slot ? *slot : nullptr; h; h = h->sh_next) out.push_back(HeaderText(h));
    return out;
}

void SipMessage::setValues(List list, const std::vector<std::string>& values) {
    msg_hclass_t* hc = ListClass(list);
    RemoveAll(*impl_, hc);
    // The library puts each new value of some lists (Via) on top: those are
    // added last one first, so the list reads as given either way.
    bool prepends = hc->hc_kind == msg_kind_prepend;
    // For example, given {A, B} for a prepending list, B is added first and then A goes on top, so
    // the list reads A, B.
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& value = values[prepends ? values.size() - 1 - i : i];
        if (!Append(*impl_, hc, value)) throw std::invalid_argument("invalid header value: " + value);
    }
}

std::optional<uint32_t> SipMessage::maxForwards() const {
    sip_t* sip = impl_->sip();
    // Nothing when the header is absent, kept apart from a count of 0.
    if (!sip->sip_max_forwards) return std::nullopt;
    return static_cast<uint32_t>(sip->sip_max_forwards->mf_count);
}

void SipMessage::setMaxForwards(uint32_t value) { setHeader("Max-Forwards", std::to_string(value)); }

std::optional<std::string> SipMessage::header(const std::string& name) const {
    msg_hclass_t* hc = NamedClass(name);
    if (!hc) return std::nullopt;
    msg_header_t** slot = Slot(*impl_, hc);
    if (!slot || !*slot) return std::nullopt;
    return HeaderText(*slot);
}

void SipMessage::setHeader(const std::string& name, const std::string& value) {
    msg_hclass_t* hc = NamedClass(name);
    if (!hc) throw std::invalid_argument("unknown header: " + name);
    RemoveAll(*impl_, hc);
    if (!Append(*impl_, hc, value)) throw std::invalid_argument("invalid " + name + ": " + value);
}

void SipMessage::removeHeader(const std::string& name) {
    // Unlike `setHeader`, an unknown name is ignored here rather than thrown.
    if (msg_hclass_t* hc = NamedClass(name)) RemoveAll(*impl_, hc);
}

std::string SipMessage::body() const {
    sip_t* sip = impl_->sip();
    if (!sip->sip_payload || !sip->sip_payload->pl_data) return "";
    // Built with its length, so a body holding NUL bytes is kept whole.
    return std::string(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
}

void SipMessage::setBody(const std::string& contentType, const std::string& body) {
    sip_t* sip = impl_->sip();
    if (sip->sip_payload)
        msg_header_remove(impl_->msg, reinterpret_cast<msg_pub_t*>(sip), reinterpret_cast<msg_header_t*>(sip->sip_payload));
    // Old payload, Content-Type and Content-Length all go first. An empty body leaves no
    // Content-Type and a Content-Length of 0, while a 12-byte body gets "Content-Length: 12".
    removeHeader("Content-Type");
    removeHeader("Content-Length");
    if (!body.empty()) {
        setHeader("Content-Type", contentType);
        sip_payload_t* payload = sip_payload_create(msg_home(impl_->msg), body.data(), static_cast<isize_t>(body.size()));
        msg_header_insert(impl_->msg, reinterpret_cast<msg_pub_t*>(sip), reinterpret_cast<msg_header_t*>(payload));
    }
    setHeader("Content-Length", std::to_string(body.size()));
}

std::string SipMessage::sourceHost() const {
    su_addrinfo_t* from = msg_addrinfo(impl_->msg);
    // Only an IPv4 source is reported; without one, or for another family, it is "" here and 0 in
    // `sourcePort`.
    if (!from || !from->ai_addr || from->ai_addrlen < sizeof(sockaddr_in) || from->ai_addr->sa_family != AF_INET)
        return "";
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(from->ai_addr)->sin_addr, text, sizeof text);
    return text;
}

uint16_t SipMessage::sourcePort() const {
    su_addrinfo_t* from = msg_addrinfo(impl_->msg);
    if (!from || !from->ai_addr || from->ai_addrlen < sizeof(sockaddr_in) || from->ai_addr->sa_family != AF_INET)
        return 0;
    return ntohs(reinterpret_cast<sockaddr_in*>(from->ai_addr)->sin_port);
}

std::string SipMessage::transport() const {
    if (sourceHost().empty()) return "";
    su_addrinfo_t* from = msg_addrinfo(impl_->msg);
    // Any protocol other than TCP is reported as UDP.
    return from->ai_protocol == IPPROTO_TCP ? "TCP" : "UDP";
}

std::string SipMessage::encode() const {
    // Serializing first brings the encoded text up to date with header changes made through the
    // setters before that text is read.
    msg_serialize(impl_->msg, reinterpret_cast<msg_pub_t*>(impl_->sip()));
    return platform::sipparse::MessageText(impl_->msg);
}

std::string SipMessage::summary() const {
    // E.g. "INVITE sip:b@h (Call-ID x)", or for an answer "200 OK to INVITE (Call-ID x)".
    if (isRequest()) return method() + " " + requestUri() + " (Call-ID " + callId() + ")";
    return std::to_string(status()) + " " + reason() + " to " + cseqMethod() + " (Call-ID " + callId() + ")";
}

std::string SipMessage::logText() const {
    std::string text = encode();
    // Credentials never reach a log, whatever its level.
    for (const char* name : {"\nAuthorization:", "\nProxy-Authorization:"}) {
        // Each value, from after the name up to the line end (CR, else LF, else the end of the
        // text), becomes " (hidden)", so "Authorization: Digest ..." logs as "Authorization:
        // (hidden)".
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            size_t start = at + std::strlen(name);
            size_t end = text.find('\r', start);
            if (end == std::string::npos) end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            text.replace(start, end - start, " (hidden)");
        }
    }
    return text;
}

}  // namespace tunnel
