/*
 * Converts sofia-sip's parsed messages into the engine's own Message value, copying each field it
 * reads so nothing points into library memory. MessageFromSip walks the parsed header structure.
 * Small helpers turn urls and address headers into Uri and NameAddr, and authentication headers
 * into Challenge entries. ParseRawMessage feeds raw bytes through the library's parser, converts
 * them, and destroys the library message before returning. ParseSipfragStatus reads a sipfrag
 * status line by hand, without the library.
 */
#include "engine/sip/SipMessage.h"

#include <sofia-sip/msg.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_extra.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/su_alloc.h>
#include <sofia-sip/url.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace sip {

namespace {

// A count of seconds as written: one too large for an int is the largest
// an int holds (a longer time than anything waits), never what is left of it
// when cut to 32 bits, which is 0 for 2^32.
template <typename Count>
int Seconds(Count value) {
    // For example, 3000000000 becomes 2147483647, where a plain cast to int would not keep the
    // value; values in range pass unchanged.
    return value > static_cast<Count>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                        : static_cast<int>(value);
}

// Null C strings from the library become empty strings.
std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

std::string Unquote(std::string text) {
    // Only one pair of enclosing quotes is removed; backslash escapes inside are kept as written.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

Uri UriFrom(const url_t* url) {
    Uri uri;
    if (!url) return uri;
    // A url without a scheme string is treated as sip.
    uri.scheme = url->url_scheme ? url->url_scheme : "sip";
    uri.user = Str(url->url_user);
    uri.host = Str(url->url_host);
    if (url->url_port && *url->url_port) {
        // strtol reads leading digits, so "5060x" gives 5060. A value outside 1..65535, or no
        // digits at all, gives 0, and ToString then writes no port.
        long port = std::strtol(url->url_port, nullptr, 10);
        uri.port = (port > 0 && port <= 65535) ? static_cast<int>(port) : 0;
    }
    // The library's params text lacks the leading ';', which is put back so Uri::Param can split
    // on ';'.
    if (url->url_params && *url->url_params) uri.params = ";" + Str(url->url_params);
    return uri;
}

NameAddr AddrFrom(const char* display, const url_t* url) {
    NameAddr addr;
    addr.displayName = Unquote(Str(display));
    addr.uri = UriFrom(url);
    return addr;
}

// Finds "name=value" in a list of header parameters.
std::string ParamOf(const msg_param_t* params, const char* name) {
    if (!params) return std::string();
    size_t len = std::strlen(name);
    // The name matches case-insensitively and only when '=' follows at once, so "realm" does not
    // match "realmx=1". The first match wins, and its value is unquoted.
    for (const msg_param_t* p = params; *p; ++p) {
        if (strncasecmp(*p, name, len) == 0 && (*p)[len] == '=') return Unquote(std::string(*p + len + 1));
    }
    return std::string();
}

void AddChallenges(const msg_auth_t* auth, bool proxy, std::vector<Challenge>& out) {
    // Each header in the chain gives one Challenge, in header order, appended after any already in
    // out.
    for (; auth; auth = auth->au_next) {
        Challenge c;
        c.proxy = proxy;
        c.scheme = Str(auth->au_scheme);
        c.realm = ParamOf(auth->au_params, "realm");
        out.push_back(c);
    }
}

}  // namespace

Message MessageFromSip(const sip_t* sip) {
    Message m;
    if (!sip) return m;
    // A parsed request line makes a request. Otherwise a status line makes a response, and with
    // neither, both kinds of field stay at their defaults.
    if (sip->sip_request) {
        m.isRequest = true;
        m.method = Str(sip->sip_request->rq_method_name);
        m.requestUri = UriFrom(sip->sip_request->rq_url);
    } else if (sip->sip_status) {
        m.status = sip->sip_status->st_status;
        m.phrase = Str(sip->sip_status->st_phrase);
        // A response takes its method from CSeq, so handlers can tell which request it answers.
        if (sip->sip_cseq) m.method = Str(sip->sip_cseq->cs_method_name);
    }
    if (sip->sip_from) {
        m.from = AddrFrom(sip->sip_from->a_display, sip->sip_from->a_url);
        m.fromTag = Str(sip->sip_from->a_tag);
    }
    if (sip->sip_to) {
        m.to = AddrFrom(sip->sip_to->a_display, sip->sip_to->a_url);
        m.toTag = Str(sip->sip_to->a_tag);
    }
    if (sip->sip_call_id) m.callId = Str(sip->sip_call_id->i_id);
    // Contacts keep header order, one entry per value.
    for (const sip_contact_t* c = sip->sip_contact; c; c = c->m_next) {
        m.contacts.push_back(AddrFrom(c->m_display, c->m_url));
    }
    // Replaces and Referred-By are reached through the library's accessor functions rather than
    // fields of sip_t.
    if (const sip_replaces_t* r = sip_replaces(sip)) {
        m.hasReplaces = true;
        m.replaces.callId = Str(r->rp_call_id);
        m.replaces.toTag = Str(r->rp_to_tag);
        m.replaces.fromTag = Str(r->rp_from_tag);
    }
    if (const sip_referred_by_t* rb = sip_referred_by(sip)) {
        m.hasReferredBy = true;
        m.referredBy = AddrFrom(rb->b_display, rb->b_url);
    }
    for (const sip_call_info_t* ci = sip->sip_call_info; ci; ci = ci->ci_next) {
        std::string text;
        // The url is rebuilt from its parsed parts, so the text may differ from the wire form; for
        // example, a url with no scheme string is written as sip.
        text = "<" + UriFrom(ci->ci_url).ToString() + ">";
        for (const msg_param_t* p = ci->ci_params; p && *p; ++p) text += std::string(";") + *p;
        m.callInfo.push_back(text);
    }
    if (sip->sip_warning) m.warningText = Unquote(Str(sip->sip_warning->w_text));
    if (sip->sip_event) m.event = Str(sip->sip_event->o_type);
    if (sip->sip_subscription_state) m.subscriptionState = Str(sip->sip_subscription_state->ss_substate);
    if (sip->sip_cseq) m.cseq = sip->sip_cseq->cs_seq;
    // Delta values pass through Seconds, so huge values clamp instead of wrapping.
    if (sip->sip_retry_after) m.retryAfter = Seconds(sip->sip_retry_after->af_delta);
    if (sip->sip_expires) m.expires = Seconds(sip->sip_expires->ex_delta);
    if (sip->sip_min_expires) m.minExpires = Seconds(sip->sip_min_expires->me_delta);
    // The top Via is copied twice: into the flat via fields here, and as the first entry of vias
    // below.
    if (sip->sip_via) {
        m.viaHost = Str(sip->sip_via->v_host);
        // atoi gives 0 for non-numeric text, the same as the absent default.
        if (sip->sip_via->v_port) m.viaPort = std::atoi(sip->sip_via->v_port);
        m.viaReceived = Str(sip->sip_via->v_received);
        if (sip->sip_via->v_rport) m.viaRport = std::atoi(sip->sip_via->v_rport);
    }
    for (const sip_via_t* via = sip->sip_via; via; via = via->v_next) {
        ViaHop hop;
        hop.host = Str(via->v_host);
        if (via->v_port) hop.port = std::atoi(via->v_port);
        hop.received = Str(via->v_received);
        if (via->v_rport) hop.rport = std::atoi(via->v_rport);
        hop.branch = Str(via->v_branch);
        m.vias.push_back(std::move(hop));
    }
    AddChallenges(sip->sip_www_authenticate, false, m.challenges);
    AddChallenges(sip->sip_proxy_authenticate, true, m.challenges);
    // For example, "Application/SDP ; charset=x" becomes "application/sdp": parameters are cut at
    // ';', white space is removed, and letters are lowered.
    if (sip->sip_content_type && sip->sip_content_type->c_type) {
        std::string type = sip->sip_content_type->c_type;
        type = type.substr(0, type.find(';'));
        type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
        std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
        m.contentType = type;
    }
    // Assigning with the length keeps bodies that contain NUL bytes intact.
    if (sip->sip_payload && sip->sip_payload->pl_data) m.body.assign(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
    return m;
}

bool ParseRawMessage(const char* data, size_t size, Message& out) {
    if (!data || size == 0) return false;
    // The message is destroyed after conversion on each path that reaches it, so out holds only
    // copies.
    msg_t* msg = msg_make(sip_default_mclass(), 0, data, static_cast<isize_t>(size));
    if (!msg) return false;
    sip_t* sip = sip_object(msg);
    // Text the library flags with a parse error, or that has neither a request line nor a status
    // line, yields false and leaves out untouched.
    bool ok = sip && (sip->sip_request || sip->sip_status) && !sip->sip_error;
    if (ok) out = MessageFromSip(sip);
    msg_destroy(msg);
    return ok;
}

bool ParseSipfragStatus(const std::string& body, int& status) {
    // "SIP/2.0 SP 3DIGIT SP phrase"; anything else (a request line) is not a response.
    const std::string prefix = "SIP/2.0 ";
    // The text must start with exactly "SIP/2.0 "; a shorter body fails the compare and is
    // rejected.
    if (body.compare(0, prefix.size(), prefix) != 0) return false;
    if (body.size() < prefix.size() + 3) return false;
    int value = 0;
    for (size_t i = prefix.size(); i < prefix.size() + 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(body[i]))) return false;
        value = value * 10 + (body[i] - '0');
    }
    // After the three digits only the end of text, a space or a line break may follow, so "SIP/2.0
    // 2000" is rejected.
    if (body.size() > prefix.size() + 3 && body[prefix.size() + 3] != ' ' && body[prefix.size() + 3] != '\r' &&
        body[prefix.size() + 3] != '\n')
        return false;
    // Three digits can give 000..999, and only 100..699 are accepted; status is written only on
    // success.
    if (value < 100 || value > 699) return false;
    status = value;
    return true;
}

}  // namespace sip
