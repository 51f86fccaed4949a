#pragma once
// What the soak benches send as strangers: SIP requests (well-formed, then
// mutated, and the unusual ones RFC 4475 lists), INVITEs from callers who
// vanish while it rings, and junk bytes for media ports and tunnel frames.
#include <random>
#include <string>

namespace benchsupport {

inline const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                         "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// SIP that strangers send: well-formed requests to start from, then
// mutated, and the unusual ones RFC 4475 lists.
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
