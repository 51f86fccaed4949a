#pragma once
// SIP addresses as the engine handles them: plain values copied out of the
// library's parse trees, so they outlive the callback that produced them.
#include <string>

namespace sip {

struct Uri {
    std::string scheme = "sip";
    std::string user;
    std::string host;
    int port = 0;         // 0: none given
    std::string params;   // ";name=value;flag", as written, without headers
    bool Empty() const { return host.empty(); }
    // "scheme:user@host:port;params"
    std::string ToString() const;
    // The address-of-record text: user "@" host, and ":" port when one is given.
    std::string AorText() const;
    // The value of a URI parameter, empty when absent.
    std::string Param(const std::string& name) const;
};

struct NameAddr {
    std::string displayName;
    Uri uri;
    std::string ToString() const;  // "\"display\" <uri>" or "<uri>"
};

// Parses a name-address or a bare SIP URI with the library's parser. False
// for anything that is not a sip/sips address (a bare number, "*", junk).
// An address without a host parses (host left empty).
bool ParseNameAddr(const std::string& text, NameAddr& out);
bool ParseUri(const std::string& text, Uri& out);

// "host", "host:port" or "[v6]:port" split; false when the port is not 1-65535.
bool SplitHostPort(const std::string& text, std::string& host, int& port);
// Percent-escapes a value for a header of a URI ("?Replaces=..."): every
// character but letters, digits and "-_.!~*'()" is escaped, so a value the
// peer chose (a Call-ID may hold "%", ">", "?" ...) arrives unchanged.
std::string EscapeUriHeaderValue(const std::string& value);
// Percent-escapes text for the user part of a URI: letters, digits,
// "-_.!~*'()" and "&=+$,;?/" stay, everything else (such as "#", "%", "@",
// ":") is escaped.
std::string EscapeUriUser(const std::string& user);

}  // namespace sip
