#pragma once
// What the soak benches send as strangers: SIP requests (well-formed, then
// mutated, and the unusual ones RFC 4475 lists, SUBSCRIBEs with long and odd
// headers among them), INVITEs from callers who vanish while it rings, and
// junk bytes for media ports and tunnel frames.
#include <cstddef>
#include <iterator>
#include <random>
#include <string>

namespace benchsupport {

inline const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                         "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// A length of a header value around and far past 127 bytes, where the SIP
// library's own conversion of a header stops writing its last string.
inline size_t LongHeaderLength(std::mt19937& random) {
    static const size_t lengths[] = {126, 127, 128, 200, 1000, 1553, 4000, 30000};
    return lengths[random() % std::size(lengths)];
}

// A SUBSCRIBE with one header that runs long or reads oddly: the Event (as a
// package, with a parameter, a tunnel-info with one, empty, doubled), the
// Expires of a tunnel-info subscription, a Proxy-Require, a From tag, a Via
// branch, a Contact or a Record-Route.
inline std::string SubscribeInput(std::mt19937& random, const std::string& target, const std::string& id) {
    const std::string pad(LongHeaderLength(random), 'a');
    std::string via = "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-" + id + "\r\n";
    std::string from = "From: <sip:s@127.0.0.1>;tag=" + id + "\r\n";
    std::string event = "Event: presence\r\n", extra;
    switch (random() % 11) {
        case 0: event = "Event: " + pad + "\r\n"; break;
        case 1: event = "Event: presence;id=" + pad + "\r\n"; break;
        case 2: event = "Event: tunnel-info;x=" + pad + "\r\n"; break;
        case 3: event = "Event: tunnel-info\r\nExpires: " + std::string(pad.size(), '0') + "60\r\n"; break;
        case 4:
            event = random() % 2 ? "Event: \r\n" : "Event: ;;presence;;id=\"" + pad + "\r\nEvent: tunnel-info\r\n";
            break;
        case 5: extra = "Proxy-Require: " + pad + "\r\n"; break;
        case 6: from = "From: <sip:s@127.0.0.1>;tag=" + id + pad + "\r\n"; break;
        case 7: via = "Via: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bK-" + id + pad + "\r\n"; break;
        case 8: extra = "Contact: <sip:s@127.0.0.1:9>;x=" + pad + "\r\n"; break;
        case 9: extra = "Record-Route: <sip:127.0.0.1:9;lr>;x=" + pad + "\r\n"; break;
        default:
            event =
                "Event: tunnel-info\r\nExpires: 60\r\nContact: <sip:s@127.0.0.1:9>\r\n"
                "Authorization: Digest username=\"" +
                pad + "\", nonce=\"" + pad + "\"\r\n";
    }
    return "SUBSCRIBE sip:u@" + target + " SIP/2.0\r\n" + via + "Max-Forwards: 70\r\n" + from + "To: <sip:u@" + target +
           ">\r\nCall-ID: " + id + "\r\nCSeq: 1 SUBSCRIBE\r\n" + event + extra + "Content-Length: 0\r\n\r\n";
}

// SIP that strangers send: well-formed requests to start from, then
// mutated, and the unusual ones RFC 4475 lists, SUBSCRIBEs with long and odd
// headers among them.
inline std::string SipInput(std::mt19937& random, int port, int n) {
    const std::string target = "127.0.0.1:" + std::to_string(port);
    const std::string id = "soak-" + std::to_string(n);
    const std::string common = "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-" + id +
                               "\r\nMax-Forwards: 70\r\nFrom: <sip:s@127.0.0.1>;tag=" + id +
                               "\r\nTo: <sip:u@" + target + ">\r\nCall-ID: " + id + "\r\n";
    const std::string bases[] = {
        "OPTIONS sip:u@" + target + " SIP/2.0\r\n" + common + "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
        "INVITE sip:u@" + target + " SIP/2.0\r\n" + common +
            "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(kSdp.size()) +
            "\r\n\r\n" + kSdp,
        "REGISTER sip:" + target + " SIP/2.0\r\n" + common + "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n",
        "OPT`ONS sip:u@" + target + " SIP/2.0\r\n" + common + "CSeq: 1 OPT`ONS\r\nContent-Length: 0\r\n\r\n",
        "SIP/2.0 4294967301 Odd\r\n" + common + "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
        "OPTIONS nobodyKnowsThisScheme:opaque SIP/2.0\r\n" + common + "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
        "NOTIFY sip:u@" + target + " SIP/2.0\r\n" + common +
            "CSeq: 1 NOTIFY\r\nEvent: message-summary\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
        SubscribeInput(random, target, id),
        SubscribeInput(random, target, id + "-s"),
    };
    std::string text = bases[random() % std::size(bases)];
    // Half of them mutated: bytes flipped, dropped or repeated.
    if (random() % 2)
        for (int m = 0, count = 1 + static_cast<int>(random() % 8); m < count && !text.empty(); ++m) {
            size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = static_cast<char>(random()); break;
            case 1: text.erase(at, 1 + random() % 16); break;
            default: text.insert(at, text.substr(at, 1 + random() % 16)); break;
            }
        }
    return text;
}

inline std::string VanishingInvite(int port, int n) {
    const std::string target = "127.0.0.1:" + std::to_string(port);
    const std::string id = "vanish-" + std::to_string(n);
    return "INVITE sip:u@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-" + id +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:gone@127.0.0.1:9>;tag=" + id + "\r\nTo: <sip:u@" + target +
           ">\r\nCall-ID: " + id + "\r\nCSeq: 1 INVITE\r\nContact: <sip:gone@127.0.0.1:9>\r\n"
           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
}

inline std::string Junk(std::mt19937& random, size_t most) {
    std::string bytes(1 + random() % most, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    if (random() % 2 && bytes.size() >= 2) bytes[0] = static_cast<char>(0x80);  // an RTP version
    return bytes;
}

}  // namespace benchsupport
