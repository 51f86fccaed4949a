#pragma once
// Session descriptions with hostile bytes, for the tests and benches that
// send them through tunnel services: each line of a plain offer with bytes
// outside ASCII and controls inside and after it, cut short; the transport of
// an INVITE that once stopped a service; huge counts.
#include <string>
#include <utility>
#include <vector>

namespace tunneltest {

inline const std::string kRlo = "\xE2\x80\xAE";  // U+202E, right-to-left override

// An offer whose every line is one the services read or rewrite.
inline const std::vector<std::string> kOfferLines = {
    "v=0",
    "o=party 1 1 IN IP4 127.0.0.1",
    "s=call",
    "c=IN IP4 127.0.0.1",
    "b=AS:64",
    "t=0 0",
    "m=audio 40000 RTP/AVP 0 101",
    "a=rtpmap:0 PCMU/8000",
    "a=rtpmap:101 telephone-event/8000",
    "a=rtcp:40001 IN IP4 127.0.0.1",
    "a=sendrecv",
    "m=video 40002 RTP/AVP 31",
    "m=application 40004 udp wb",
};

inline std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

struct Body {
    std::string name;
    std::string sdp;
    int status = 0;  // the answer the caller must get; 0: 488 or the callee's 486
};

// A video line whose transport U+202E splits in two: the library's own SDP
// parser never steps past what follows it.
inline std::string SplitTransportOffer() {
    return Join({"v=0", "o=party 1 1 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1", "t=0 0",
                 "m=audio 40000 RTP/AVP 0", "m=video 3227 R" + kRlo + "TP/AVP 31"});
}

// Each line of the offer with hostile bytes in its middle and at its end, and
// cut short; a transport split by U+202E; huge counts.
inline std::vector<Body> HostileOffers() {
    std::vector<Body> bodies;
    const std::vector<std::pair<std::string, std::string>> inserts = {
        {"U+202E", kRlo}, {"0x80", "\x80"}, {"0xFF", "\xFF"}, {"0x01", "\x01"}};
    for (size_t i = 0; i < kOfferLines.size(); ++i) {
        const std::string& line = kOfferLines[i];
        // A media line the services cannot read is always refused.
        const bool media = line.rfind("m=", 0) == 0;
        for (const auto& [what, bytes] : inserts) {
            std::vector<std::string> lines = kOfferLines;
            lines[i] = line.substr(0, line.size() / 2 + 1) + bytes + line.substr(line.size() / 2 + 1);
            bodies.push_back({what + " inside \"" + line + "\"", Join(lines), media ? 488 : 0});
        }
        std::vector<std::string> lines = kOfferLines;
        lines[i] += kRlo;
        bodies.push_back({"U+202E after \"" + line + "\"", Join(lines), media ? 488 : 0});
        lines[i] = line.substr(0, 3);
        bodies.push_back({"\"" + line + "\" cut short", Join(lines), media ? 488 : 0});
    }
    bodies.push_back({"a video transport split by U+202E", SplitTransportOffer(), 488});
    bodies.push_back({"cut in the middle of the last line", Join(kOfferLines).substr(0, Join(kOfferLines).size() - 6)});
    std::vector<std::string> many = {kOfferLines.begin(), kOfferLines.begin() + 6};
    for (int i = 0; i < 300; ++i) many.push_back("m=audio " + std::to_string(20000 + 2 * i) + " RTP/AVP 0");
    bodies.push_back({"300 media lines, more than the relay has ports for", Join(many), 503});
    std::string formats = "m=application 40004 udp";
    for (int i = 0; i < 3000; ++i) formats += " f" + std::to_string(i);
    bodies.push_back({"3000 formats", Join({"v=0", "o=party 1 1 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1",
                                             "t=0 0", formats})});
    bodies.push_back({"port 2^64 and a count of 2^32",
                      Join({"v=0", "o=party 1 1 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1", "t=0 0",
                            "m=audio 18446744073709551616/4294967296 RTP/AVP 0"}),
                      488});
    bodies.push_back({"port 65536", Join({"v=0", "o=party 1 1 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1",
                                           "t=0 0", "m=audio 65536 RTP/AVP 0"}),
                      488});
    return bodies;
}

}  // namespace tunneltest
