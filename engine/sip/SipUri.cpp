/*
 * Converts between text and the engine's Uri and NameAddr values using sofia-sip's parsers, and
 * formats them back as text. Each parse uses a short-lived su_home, so every parse tree is freed
 * when the function returns. FromUrl copies only sip and sips urls with valid ports, and outputs
 * are written only on success. The file also splits host:port text and percent-escapes user parts
 * and header values for building urls.
 */
#include "engine/sip/SipUri.h"

#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>
#include <sofia-sip/url.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace sip {

namespace {

std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

// Copies a parsed url; false for schemes the engine does not dial.
bool FromUrl(const url_t* url, Uri& out) {
    if (!url) return false;
    // Any other scheme, such as tel, fails the parse rather than being turned into a sip uri.
    if (url->url_type != url_sip && url->url_type != url_sips) return false;
    Uri uri;
    uri.scheme = url->url_type == url_sips ? "sips" : "sip";
    uri.user = Str(url->url_user);
    uri.host = Str(url->url_host);
    if (url->url_port && *url->url_port) {
        char* end = nullptr;
        long port = std::strtol(url->url_port, &end, 10);
        // Unlike the conversion in MessageFromSip, a port with trailing text or outside 1..65535
        // rejects the whole uri.
        if (!end || *end || port < 1 || port > 65535) return false;
        uri.port = static_cast<int>(port);
    }
    if (url->url_params && *url->url_params) uri.params = ";" + Str(url->url_params);
    out = uri;
    return true;
}

// A home on the stack of the caller: parse trees live only for one call.
class Home {
public:
    Home() { su_home_init(home_); }
    // The destructor frees everything allocated in the home, so no parsed pointer may outlive the
    // Home.
    ~Home() { su_home_deinit(home_); }
    su_home_t* get() { return home_; }
private:
    su_home_t home_[1] = {SU_HOME_INIT(home_)};
};

}  // namespace

std::string Uri::ToString() const {
    std::string text = scheme + ":";
    if (!user.empty()) text += user + "@";
    text += host;
    if (port) text += ":" + std::to_string(port);
    text += params;
    return text;
}

std::string Uri::AorText() const {
    // The '@' is written even when user is empty, giving "@host".
    std::string text = user + "@" + host;
    if (port) text += ":" + std::to_string(port);
    return text;
}

// Walks params as ';'-separated items. With ";transport=tcp;lr", Param("transport") gives "tcp"
// and Param("lr") gives an empty string. The match is case-sensitive, the first match wins, and a
// missing name also gives an empty string.
std::string Uri::Param(const std::string& name) const {
    size_t pos = 0;
    while (pos < params.size()) {
        size_t start = params.find(';', pos);
        if (start == std::string::npos) break;
        size_t end = params.find(';', start + 1);
        std::string item = params.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        size_t eq = item.find('=');
        if (item.substr(0, eq) == name) return eq == std::string::npos ? std::string() : item.substr(eq + 1);
        pos = end == std::string::npos ? params.size() : end;
    }
    return std::string();
}

std::string NameAddr::ToString() const {
    std::string text;
    if (!displayName.empty()) {
        text += "\"";
        for (char c : displayName) {
            // Quotes and backslashes get a backslash, so the display name stays one quoted string.
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += "\" ";
    }
    return text + "<" + uri.ToString() + ">";
}

bool ParseNameAddr(const std::string& text, NameAddr& out) {
    // An embedded NUL would end the C string handed to the library early, so such text is refused.
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    Home home;
    sip_to_t* to = sip_to_make(home.get(), text.c_str());
    if (!to) return false;
    NameAddr result;
    if (!FromUrl(to->a_url, result.uri)) return false;
    if (to->a_display) {
        result.displayName = to->a_display;
        // Strips the outer quotes, and each backslash is dropped while the character after it is
        // kept. The quoted display "a\"b" becomes a"b, but a backslash just before the closing
        // quote is kept.
        if (result.displayName.size() >= 2 && result.displayName.front() == '"' && result.displayName.back() == '"') {
            std::string unq;
            for (size_t i = 1; i + 1 < result.displayName.size(); ++i) {
                if (result.displayName[i] == '\\' && i + 2 < result.displayName.size()) ++i;
                unq += result.displayName[i];
            }
            result.displayName = unq;
        }
    }
    // out is assigned only after every step succeeded, so a failed parse leaves it unchanged.
    out = result;
    return true;
}

bool ParseUri(const std::string& text, Uri& out) {
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    Home home;
    url_t* url = url_make(home.get(), text.c_str());
    // A url the library cannot make, or one that FromUrl refuses, returns false with out
    // unchanged.
    return FromUrl(url, out);
}

bool SplitHostPort(const std::string& text, std::string& host, int& port) {
    host.clear();
    port = 0;
    std::string portText;
    // A bracketed host keeps its brackets: "[::1]:5060" gives host "[::1]" and port 5060. After
    // ']', only ':' and a port may follow.
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            portText = text.substr(close + 2);
            if (portText.empty()) return false;
        }
    } else {
        size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos) {
            // A second colon, as in an unbracketed IPv6 address, is refused rather than read as a
            // port.
            if (text.find(':', colon + 1) != std::string::npos) return false;
            portText = text.substr(colon + 1);
            if (portText.empty()) return false;
        }
    }
    if (host.empty()) return false;
    if (!portText.empty()) {
        // At most five digits reach atoi, so it cannot overflow; "0" and "70000" fail the range
        // check. On any false return, host may already hold a partial value.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
        int value = std::atoi(portText.c_str());
        if (value < 1 || value > 65535) return false;
        port = value;
    }
    return true;
}

namespace {

// Percent-escapes every byte of text that keep does not accept (and NUL).
std::string PercentEscape(const std::string& text, bool (*keep)(unsigned char)) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // NUL is always escaped even if keep accepts it. Each other refused byte becomes two
        // upper-case hex digits, so a space becomes %20 and byte 0xC3 becomes %C3.
        if (keep(c) && c != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string EscapeUriHeaderValue(const std::string& value) {
    return PercentEscape(value, [](unsigned char c) {
        // Header values keep only letters, digits and the listed marks; characters such as '&',
        // '=' and '+' are escaped.
        return std::isalnum(c) || std::strchr("-_.!~*'()", c) != nullptr;
    });
}

std::string EscapeUriUser(const std::string& user) {
    return PercentEscape(user, [](unsigned char c) {
        // Bytes from 0x80 up are always escaped. The user part also keeps the extra marks listed,
        // so "a;b" stays as it is while a space becomes %20.
        return c < 0x80 && (std::isalnum(c) || std::strchr("-_.!~*'()&=+$,;?/", c) != nullptr);
    });
}

}  // namespace sip
