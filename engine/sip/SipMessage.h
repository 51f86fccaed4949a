#pragma once
// A SIP request or response as the engine's handlers see it: the fields they
// read, copied out of the library's message (which is valid only inside the
// library's callback), so handlers may keep it and hand it to other threads.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sip/SipUri.h"

struct sip_s;

namespace sip {

struct Replaces {
    std::string callId;
    std::string toTag;
    std::string fromTag;
};

// One Via value: the hop that sent the request on, and what the next hop saw.
struct ViaHop {
    std::string host;      // sent-by host
    int port = 0;          // sent-by port, 0 when absent
    std::string received;  // received=
    int rport = 0;         // rport=
    std::string branch;
};

struct Challenge {
    bool proxy = false;  // 407 Proxy-Authenticate, else 401 WWW-Authenticate
    std::string scheme;  // "Digest"
    std::string realm;   // without quotes
};

struct Message {
    bool isRequest = false;
    std::string method;   // request method, or the CSeq method of a response
    int status = 0;       // responses only
    std::string phrase;
    Uri requestUri;
    NameAddr from;
    NameAddr to;
    std::string fromTag;
    std::string toTag;
    std::string callId;
    std::vector<NameAddr> contacts;
    bool hasReplaces = false;
    Replaces replaces;
    bool hasReferredBy = false;
    NameAddr referredBy;
    std::vector<std::string> callInfo;  // each Call-Info header as text
    std::string warningText;            // first Warning's text, without quotes
    std::string event;                  // Event type
    std::string subscriptionState;      // "active", "pending", "terminated"
    int expires = -1;
    uint32_t cseq = 0;                  // CSeq sequence number
    int retryAfter = 0;                 // Retry-After seconds, 0 when absent
    int minExpires = -1;                // Min-Expires of a 423
    std::string viaHost;                // top Via sent-by host
    int viaPort = 0;                    // top Via sent-by port, 0 when absent
    std::string viaReceived;            // top Via received=
    int viaRport = 0;                   // top Via rport=
    std::vector<ViaHop> vias;           // every Via value, the top one first
    std::vector<Challenge> challenges;
    std::string contentType;            // "type/subtype", lower case, no parameters
    std::string body;

    bool HasBody() const { return !body.empty(); }
};

// Copies what the engine needs out of a parsed library message. Never fails:
// missing or malformed headers leave their fields at the defaults.
Message MessageFromSip(const sip_s* sip);

// Parses raw SIP text with the library's parser and copies it; false when the
// library rejects it. For tests and the fuzz target.
bool ParseRawMessage(const char* data, size_t size, Message& out);

// A sipfrag body's first line: "SIP/2.0 200 OK" gives status 200. False when
// the fragment is a request or not a status line.
bool ParseSipfragStatus(const std::string& body, int& status);

}  // namespace sip
