// Session descriptions as phones and phone systems send them, through two
// tunnel services both ways: lines short of their grammar, empty values, odd
// line ends, the examples of the offer/answer RFCs, descriptions inside
// multipart bodies, a run of ports, encoded bodies, bodies whose media the
// relay cannot find, and an offer made in a provisional answer. What the
// relay must rewrite (c= addresses, m= ports, a=rtcp) names the relay when
// it reaches the other party; every other line arrives byte for byte as it
// was sent; what it cannot read never reaches the other party.
//
// Each row's outcome is also printed ("[shape] ..."), so a run against
// another build of the service (TEVRA_TUNNEL_UNDER_TEST) can be set beside
// this one's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BridgeService.h"
#include "PartiesThroughAPair.h"
#include "ServicePairTest.h"
#include "SiteSipParty.h"

namespace {

using tunneltest::HeaderOf;
using tunneltest::SiteSipParty;

constexpr const char* kOfferAddress = "127.0.0.77";
constexpr const char* kAnswerAddress = "127.0.0.88";

// "{A}" becomes the party's address, "{P}" its first media port.
std::string Fill(std::string text, const std::string& address, int port) {
    for (size_t at = text.find("{A}"); at != std::string::npos; at = text.find("{A}")) text.replace(at, 3, address);
    for (size_t at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
        text.replace(at, 3, std::to_string(port));
    return text;
}

std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

const std::vector<std::string> kHead = {"v=0", "o=party 1 1 IN IP4 {A}", "s=-", "c=IN IP4 {A}", "t=0 0"};
std::vector<std::string> Head(std::vector<std::string> more) {
    std::vector<std::string> lines = kHead;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// A multipart body around a description, with another part beside it.
std::string Multipart(const std::string& sdp, bool sdpFirst, const std::string& end = "\r\n",
                      const std::string& sdpHeaders = "") {
    const std::string sdpPart = "Content-Type: application/sdp" + end + sdpHeaders + end + sdp;
    const std::string other = "Content-Type: application/isup;version=itu-t92+" + end +
                              "Content-Disposition: signal;handling=optional" + end + end + "IAM 0x01 0x0a" + end +
                              "c=not a connection line";
    const std::string& first = sdpFirst ? sdpPart : other;
    const std::string& second = sdpFirst ? other : sdpPart;
    return "--b0undary" + end + first + end + "--b0undary" + end + second + end + "--b0undary--" + end;
}

// The description in UTF-16, little-endian with its byte-order mark, as a
// program that keeps its text so may send it.
std::string Utf16(const std::string& text) {
    std::string wide = "\xFF\xFE";
    for (char c : text) wide += std::string{c, '\0'};
    return wide;
}

// A multipart body whose first part is a multipart body around the description.
std::string Nested(const std::string& sdp) {
    return "--outer\r\nContent-Type: multipart/alternative;boundary=b0undary\r\n\r\n" + Multipart(sdp, true) +
           "\r\n--outer\r\nContent-Type: text/plain\r\n\r\nHello\r\n--outer--\r\n";
}

struct Shape {
    std::string name;
    std::string offer;        // template ({A}, {P}) of the offer's body
    std::string answer = "";  // of the answer's body; the offer's when empty
    std::string contentType = "application/sdp";
    std::string headers = "";  // more headers of the request and its answer
    int status = 200;          // 200: carried both ways; else the caller's answer at the entry
    std::string (*encode)(const std::string&) = nullptr;  // applied to the filled body
};

std::vector<Shape> Shapes() {
    const std::string audio = "m=audio {P} RTP/AVP 0 18";
    const std::string plain = Lines(Head({audio, "a=rtpmap:0 PCMU/8000"}));
    std::vector<Shape> shapes = {
        {"rtpmap without a clock rate", Lines(Head({audio, "a=rtpmap:18 G729"}))},
        {"empty bandwidth", Lines({"v=0", "o=party 1 1 IN IP4 {A}", "s=-", "c=IN IP4 {A}", "b=AS:", "t=0 0", audio})},
        {"empty values", Lines(Head({audio, "a=ptime:", "a=fmtp:18", "a=", "i="}))},
        {"the torture tests' body: rtpmap 31 LPC",
         Lines({"v=0", "o=mhandley 29739 7272939 IN IP4 {A}", "s=-", "c=IN IP4 {A}", "t=0 0",
                "m=audio {P} RTP/AVP 0 12", "m=video 3227 RTP/AVP 31", "a=rtpmap:31 LPC"})},
        {"bare LF line ends", Lines(Head({audio, "a=rtpmap:18 G729/8000"}), "\n")},
        {"bare CR line ends", Lines(Head({audio, "a=rtpmap:18 G729/8000"}), "\r")},
        {"no line end after the last line",
         "v=0\r\no=party 1 1 IN IP4 {A}\r\ns=-\r\nc=IN IP4 {A}\r\nt=0 0\r\n" + audio},
        {"blanks at line ends, unknown line types",
         Lines({"v=0 ", "o=party 1 1 IN IP4 {A}", "s=-", "c=IN IP4 {A} ", "t=0 0", "x=anything",
                "y=", "m=audio {P}  RTP/AVP 0", "a=sendrecv "})},
        {"no media line", Lines({"v=0", "o=party 1 1 IN IP4 {A}", "s=-", "c=IN IP4 {A}", "t=0 0"})},
        {"blank lines, one of blanks", Lines(Head({"", audio, "  ", "a=rtpmap:0 PCMU/8000", ""}))},
        {"no session name, no time", Lines({"v=0", "o=party 1 1 IN IP4 {A}", "s=", "c=IN IP4 {A}", audio})},
        {"connection on the media line only",
         Lines({"v=0", "o=party 1 1 IN IP4 {A}", "s=-", "t=0 0", audio, "c=IN IP4 {A}", "a=rtpmap:0 PCMU/8000"})},
        {"rtcp attribute without a port", Lines(Head({audio, "a=rtcp:"}))},
        {"rtcp-mux and rtcp attribute", Lines(Head({audio, "a=rtcp:{P} IN IP4 {A}", "a=rtcp-mux"}))},
        {"a run of two ports", Lines(Head({"m=audio {P}/2 RTP/AVP 0"}))},
        {"multipart/mixed, the description first", Multipart(plain, true), "", "multipart/mixed;boundary=b0undary"},
        {"multipart/mixed, the description second, quoted boundary", Multipart(plain, false), "",
         "multipart/mixed; boundary=\"b0undary\""},
        {"multipart/alternative with LF line ends", Multipart(Lines(Head({audio}), "\n"), true, "\n"), "",
         "multipart/alternative;boundary=b0undary"},
        {"multipart/mixed around multipart/alternative", Nested(plain), "", "multipart/mixed;boundary=outer"},
        // What some programs put around or among the lines, none of it
        // placing media: read past, and carried as it came.
        {"a trailing NUL byte", plain + std::string(1, '\0')},
        {"a trailing Ctrl-Z", plain + "\x1A"},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + plain},
        {"blanks around an attribute's '='", Lines(Head({audio, "a = sendrecv"}))},
        {"a line of free text", Lines(Head({"Call from the front desk", audio}))},
        // RFC 3264, 10.1: a host name for an address, a stream refused.
        {"RFC 3264 10.1",
         Lines({"v=0", "o=alice 2890844526 2890844526 IN IP4 host.anywhere.com", "s=", "c=IN IP4 host.anywhere.com",
                "t=0 0", "m=audio 49170 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "m=video 51372 RTP/AVP 31",
                "a=rtpmap:31 H261/90000", "m=video 53000 RTP/AVP 32", "a=rtpmap:32 MPV/90000"}),
         Lines({"v=0", "o=bob 2890844730 2890844730 IN IP4 host.example.com", "s=", "c=IN IP4 host.example.com",
                "t=0 0", "m=audio 49920 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "m=video 0 RTP/AVP 31",
                "m=video 53000 RTP/AVP 32", "a=rtpmap:32 MPV/90000"})},
        // RFC 3264, 10.2: one of N codecs.
        {"RFC 3264 10.2",
         Lines({"v=0", "o=alice 2890844526 2890844526 IN IP4 host.anywhere.com", "s=", "c=IN IP4 host.anywhere.com",
                "t=0 0", "m=audio 62986 RTP/AVP 0 4 18", "a=rtpmap:0 PCMU/8000", "a=rtpmap:4 G723/8000",
                "a=rtpmap:18 G729/8000", "a=inactive"}),
         Lines({"v=0", "o=bob 2890844730 2890844731 IN IP4 host.example.com", "s=", "c=IN IP4 host.example.com",
                "t=0 0", "m=audio 54344 RTP/AVP 0 4", "a=rtpmap:0 PCMU/8000", "a=rtpmap:4 G723/8000", "a=inactive"})},
        // RFC 4317, 2.1 and 2.4: audio and video, telephone events.
        {"RFC 4317 2.1",
         Lines({"v=0", "o=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com",
                "s=", "c=IN IP4 host.atlanta.example.com", "t=0 0", "m=audio 49170 RTP/AVP 0 8 97",
                "a=rtpmap:0 PCMU/8000", "a=rtpmap:8 PCMA/8000", "a=rtpmap:97 iLBC/8000", "m=video 51372 RTP/AVP 31 32",
                "a=rtpmap:31 H261/90000", "a=rtpmap:32 MPV/90000"}),
         Lines({"v=0", "o=bob 2808844564 2808844564 IN IP4 host.biloxi.example.com",
                "s=", "c=IN IP4 host.biloxi.example.com", "t=0 0", "m=audio 49174 RTP/AVP 0", "a=rtpmap:0 PCMU/8000",
                "m=video 49170 RTP/AVP 32", "a=rtpmap:32 MPV/90000"})},
        {"RFC 4317 2.4",
         Lines({"v=0", "o=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com", "s=",
                "c=IN IP4 host.atlanta.example.com", "t=0 0", "m=audio 49170 RTP/AVP 0 97", "a=rtpmap:0 PCMU/8000",
                "a=rtpmap:97 iLBC/8000", "m=audio 49172 RTP/AVP 98", "a=rtpmap:98 telephone-event/8000", "a=sendonly"}),
         Lines({"v=0", "o=bob 2808844564 2808844564 IN IP4 host.biloxi.example.com",
                "s=", "c=IN IP4 host.biloxi.example.com", "t=0 0", "m=audio 49172 RTP/AVP 97", "a=rtpmap:97 iLBC/8000",
                "m=audio 49174 RTP/AVP 98", "a=rtpmap:98 telephone-event/8000", "a=recvonly"})},
        // Bodies the relay cannot read as offers are refused where they enter.
        {"an encoded body", plain, "", "application/sdp", "Content-Encoding: gzip\r\n", 415},
        {"an encoded description in a multipart body", Multipart(plain, true, "\r\n", "Content-Encoding: gzip\r\n"), "",
         "multipart/mixed;boundary=b0undary", "", 415},
        {"a connection line without its address",
         Lines({"v=0", "o=party 1 1 IN IP4 {A}", "s=-", "c=IN IP4", "t=0 0", audio}), "", "application/sdp", "", 488},
        // Bodies whose media the relay cannot find: no line structure, or
        // a multipart body it cannot split at its boundary.
        {"all on one line", Lines(Head({audio, "a=rtpmap:0 PCMU/8000"}), ""), "", "application/sdp", "", 488},
        {"UTF-16", plain, "", "application/sdp", "", 488, Utf16},
        {"spaces around the media line's '='", Lines(Head({"m = audio {P} RTP/AVP 0 18", "a=rtpmap:0 PCMU/8000"})), "",
         "application/sdp", "", 488},
        // Lines a lenient reader takes for media lines; the relay does not.
        {"upper-case M=", Lines(Head({"M=audio {P} RTP/AVP 0", "a=rtpmap:0 PCMU/8000"})), "", "application/sdp", "",
         488},
        {"upper-case C=", Lines({"v=0", "o=party 1 1 IN IP4 {A}", "s=-", "C=IN IP4 {A}", "t=0 0", audio}), "",
         "application/sdp", "", 488},
        {"multipart/mixed without a boundary", Multipart(plain, true), "", "multipart/mixed", "", 488},
        {"multipart/mixed split at another boundary", Multipart(plain, true), "", "multipart/mixed;boundary=other", "",
         488},
        {"multipart/mixed whose boundary only begins the body's", Multipart(plain, true), "",
         "multipart/mixed;boundary=b0und", "", 488},
    };
    return shapes;
}

std::string Squeezed(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// The body of a message: what follows its header section.
std::string BodyOf(const std::string& message) {
    const size_t at = message.find("\r\n\r\n");
    return at == std::string::npos ? "" : message.substr(at + 4);
}

// The line's type letter, blanks before it skipped (0 when it has none).
char TypeOf(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t");
    return start != std::string::npos && start + 1 < line.size() && line[start + 1] == '=' ? line[start] : 0;
}

// Lines with their own line ends (CR LF, LF or CR).
std::vector<std::string> SplitKeepingEnds(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        else
            end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

bool Rewritable(const std::string& line) {
    const char type = TypeOf(line);
    if (type == 'c' || type == 'm') return true;
    const size_t start = line.find_first_not_of(" \t");
    return line.compare(start, 6, "a=rtcp") == 0 &&
           (line.size() == start + 6 || line[start + 6] == ':' || line[start + 6] == '\r' || line[start + 6] == '\n');
}

// The body without the lines the relay rewrites.
std::string Kept(const std::string& body) {
    std::string kept;
    for (const std::string& line : SplitKeepingEnds(body))
        if (!Rewritable(line)) kept += line;
    return kept;
}

// A description (or a multipart body holding one) as it left the relay for
// the party: only what the relay rewrites differs from what was sent, no c=
// line the sender wrote is left, and each media port that was not 0 is the
// relay's, a single port.
void ExpectRewritten(const std::string& sent, const std::string& received) {
    EXPECT_EQ(Kept(received), Kept(sent)) << "sent:\n" << sent << "\nreceived:\n" << received;
    auto text = [](const std::string& line) { return line.substr(0, line.find_first_of("\r\n")); };
    std::vector<std::string> sentMedia, receivedMedia, receivedConnections;
    for (const std::string& line : SplitKeepingEnds(received)) {
        if (TypeOf(line) == 'm') receivedMedia.push_back(line);
        if (TypeOf(line) == 'c') receivedConnections.push_back(text(line));
    }
    for (const std::string& line : SplitKeepingEnds(sent)) {
        if (TypeOf(line) == 'c' && line.find("c=not") == std::string::npos) {
            EXPECT_EQ(std::count(receivedConnections.begin(), receivedConnections.end(), text(line)), 0)
                << "the sender's connection line " << line << " reached the other party:\n"
                << received;
        }
        if (TypeOf(line) == 'm') sentMedia.push_back(line);
    }
    ASSERT_EQ(receivedMedia.size(), sentMedia.size()) << received;
    for (size_t i = 0; i < sentMedia.size(); ++i) {
        std::istringstream sentFields(sentMedia[i]), receivedFields(receivedMedia[i]);
        std::string media, sentPort, receivedPort;
        sentFields >> media >> sentPort;
        receivedFields >> media >> receivedPort;
        if (sentPort == "0") {
            EXPECT_EQ(receivedPort, "0");
            continue;
        }
        EXPECT_EQ(receivedPort.find('/'), std::string::npos) << receivedMedia[i];
        EXPECT_NE(receivedPort, sentPort.substr(0, sentPort.find('/'))) << receivedMedia[i];
    }
}

class SdpShapes : public tunneltest::PartiesThroughAPair {
protected:
    static int Status(const std::string& response) { return std::atoi(response.c_str() + 8); }

    // A request with this body, Content-Type and further headers.
    static std::string WithBody(std::string message, const std::string& contentType, const std::string& headers,
                                const std::string& body) {
        const size_t head = message.find("\r\n\r\n") + 2;
        message.erase(head);
        for (const char* name : {"Content-Type:", "Content-Length:"}) {
            const size_t at = message.find(std::string("\r\n") + name);
            if (at != std::string::npos) message.erase(at + 2, message.find("\r\n", at + 2) + 2 - (at + 2));
        }
        if (!body.empty()) message += "Content-Type: " + contentType + "\r\n" + headers;
        return message + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The response to a received request, sent back where it came from.
    static void Respond(const SiteSipParty& party, const SiteSipParty::Received& request, int status,
                        const std::string& reason, const std::string& contentType = "", const std::string& headers = "",
                        const std::string& body = "") {
        std::string response = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        for (const std::string name : {"Via", "From", "To", "Call-ID", "CSeq", "Record-Route"}) {
            for (size_t at = request.text.find("\r\n" + name + ":"); at != std::string::npos;
                 at = request.text.find("\r\n" + name + ":", at + 1)) {
                std::string line = request.text.substr(at + 2, request.text.find("\r\n", at + 2) - at - 2);
                if (name == "To" && line.find("tag=") == std::string::npos) line += ";tag=answered";
                response += line + "\r\n";
            }
        }
        response += "Contact: <sip:party@" + party.hostPort() + ">\r\n";
        party.SendTo(request.fromAddress, request.fromPort, WithBody(response + "\r\n", contentType, headers, body));
    }
    // The next message of the call that starts with `start`.
    static std::optional<SiteSipParty::Received> Next(const SiteSipParty& party, const std::string& start,
                                                      const std::string& callId, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
            if (auto got = party.Receive(50);
                got && HeaderOf(got->text, "Call-ID") == callId && got->text.rfind(start, 0) == 0)
                return got;
        return std::nullopt;
    }
    // The requests inside the dialog, routed by the route set of its 2xx.
    static std::string InDialog(const Direction& d, const std::string& ok, const std::string& method,
                                const std::string& callId, int cseq, const std::string& contentType = "",
                                const std::string& body = "") {
        std::vector<std::string> routes;
        for (size_t at = ok.find("\r\nRecord-Route: "); at != std::string::npos;
             at = ok.find("\r\nRecord-Route: ", at + 1))
            routes.insert(routes.begin(), ok.substr(at + 16, ok.find("\r\n", at + 16) - at - 16));
        std::string routeLines;
        for (const std::string& route : routes) routeLines += "Route: " + route + "\r\n";
        std::string text = d.caller->Request(method, Uri(*d.callee), callId, cseq, routeLines);
        text.replace(text.find("\r\nTo: <" + Uri(*d.callee) + ">"), 8 + Uri(*d.callee).size() + 1,
                     "\r\nTo: <" + Uri(*d.callee) + ">;tag=answered");
        return WithBody(text, contentType, "", body);
    }
    void EndCall(const Direction& d, const std::string& ok, const std::string& callId, int cseq) {
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort), InDialog(d, ok, "BYE", callId, cseq + 1));
        auto bye = Next(*d.callee, "BYE", callId);
        ASSERT_TRUE(bye) << near_.Log() << far_.Log();
        Respond(*d.callee, *bye, 200, "OK");
        ASSERT_TRUE(Next(*d.caller, "SIP/2.0 200", callId));
    }

    static double SecondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    static std::string Seconds(double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f s", seconds);
        return text;
    }
    // How long a callee's own refusal takes to reach its caller through the
    // pair, now: what a refusal by the relay is measured against.
    double RefusalSeconds(const Direction& d, const std::string& callId) {
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         d.caller->Request("INVITE", Uri(*d.callee), callId, 1, "",
                                           Fill(Lines(Head({"m=audio {P} RTP/AVP 0"})), kOfferAddress, 40000)));
        auto invite = Next(*d.callee, "INVITE", callId);
        if (!invite) return 10;
        const auto start = std::chrono::steady_clock::now();
        Respond(*d.callee, *invite, 486, "Busy Here");
        auto refused = Next(*d.caller, "SIP/2.0 486", callId);
        const double seconds = refused ? SecondsSince(start) : 10;
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         d.caller->Request("ACK", Uri(*d.callee), callId));
        return seconds;
    }

    static int Failures() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    // The callee's INVITE of the call, or else the caller's final answer to it.
    struct Arrival {
        std::optional<SiteSipParty::Received> invite, refusal;
        std::string outcome() const {
            return invite ? "carried" : refusal ? "refused " + refusal->text.substr(8, 3) : "no answer";
        }
    };
    static Arrival InviteOrRefusal(const Direction& d, const std::string& callId) {
        Arrival arrival;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (auto got = d.callee->Receive(20);
                got && HeaderOf(got->text, "Call-ID") == callId && got->text.rfind("INVITE", 0) == 0) {
                arrival.invite = got;
                break;
            }
            if (auto got = d.caller->Receive(20); got && HeaderOf(got->text, "Call-ID") == callId &&
                                                  got->text.rfind("SIP/2.0 ", 0) == 0 && Status(got->text) >= 200) {
                arrival.refusal = got;
                break;
            }
        }
        return arrival;
    }

    static std::string Body(const Shape& shape, const std::string& text, const std::string& address, int port) {
        const std::string filled = Fill(text, address, port);
        return shape.encode ? shape.encode(filled) : filled;
    }

    // One call of a shape, offer and answer, ended by its caller; outcome
    // says how far it went.
    void CarryShape(const Shape& shape, const Direction& d, const std::string& callId, std::string& outcome) {
        const std::string offer = Body(shape, shape.offer, kOfferAddress, 40000);
        const std::string answer =
            Body(shape, shape.answer.empty() ? shape.offer : shape.answer, kAnswerAddress, 42000);
        d.caller->SendTo(
            "127.0.0.1", static_cast<uint16_t>(d.entryPort),
            WithBody(d.caller->Request("INVITE", Uri(*d.callee), callId), shape.contentType, shape.headers, offer));
        const Arrival arrival = InviteOrRefusal(d, callId);
        outcome = "offer " + arrival.outcome();
        if (shape.status != 200) {
            ASSERT_TRUE(arrival.refusal) << near_.Log() << far_.Log();
            EXPECT_EQ(Status(arrival.refusal->text), shape.status) << arrival.refusal->text;
            if (shape.status == 415) {
                EXPECT_EQ(HeaderOf(arrival.refusal->text, "Accept-Encoding"), "identity");
            }
            d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                             d.caller->Request("ACK", Uri(*d.callee), callId));
            return;
        }
        if (arrival.refusal)
            d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                             d.caller->Request("ACK", Uri(*d.callee), callId));
        ASSERT_TRUE(arrival.invite) << "the offer was not carried\n" << near_.Log() << far_.Log();
        const SiteSipParty::Received& invite = *arrival.invite;
        EXPECT_EQ(Squeezed(HeaderOf(invite.text, "Content-Type")), Squeezed(shape.contentType));
        ExpectRewritten(offer, BodyOf(invite.text));
        Respond(*d.callee, invite, 200, "OK", shape.contentType, shape.headers, answer);
        auto ok = Next(*d.caller, "SIP/2.0 200", callId);
        ASSERT_TRUE(ok) << near_.Log() << far_.Log();
        outcome += ", answer carried";
        EXPECT_EQ(Squeezed(HeaderOf(ok->text, "Content-Type")), Squeezed(shape.contentType));
        ExpectRewritten(answer, BodyOf(ok->text));
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort), InDialog(d, ok->text, "ACK", callId, 1));
        ASSERT_TRUE(Next(*d.callee, "ACK", callId));
        EndCall(d, ok->text, callId, 1);
    }

    // A message sent, its description within a body that holds more too.
    void CarryTorture(const Direction& d, const std::string& callId, const std::string& body, std::string& outcome) {
        const Arrival arrival = InviteOrRefusal(d, callId);
        outcome = arrival.outcome();
        ASSERT_TRUE(arrival.invite) << arrival.outcome() << "\n" << near_.Log() << far_.Log();
        const std::string received = BodyOf(arrival.invite->text);
        const size_t start = received.find("v=0"), end = received.find("a=rtpmap:31 LPC\r\n");
        ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << received;
        ExpectRewritten(body, received.substr(start, end + 17 - start));
        Respond(*d.callee, *arrival.invite, 486, "Busy Here");
        ASSERT_TRUE(Next(*d.caller, "SIP/2.0 486", callId)) << near_.Log() << far_.Log();
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         d.caller->Request("ACK", "sip:user@" + d.callee->hostPort(), callId));
    }

};

// Each shape of offer and answer, both ways: carried with only the lines the
// relay must rewrite changed, or refused where it enters when the relay
// cannot read it (a coding it does not take: 415 naming the one it takes).
TEST_F(SdpShapes, SloppyButCommonDescriptionsAreCarriedWithOnlyTheirMediaLinesRewritten) {
    int n = 0;
    for (const Shape& shape : Shapes()) {
        for (const Direction& d : Directions()) {
            SCOPED_TRACE(shape.name + " (" + d.name + ")");
            const int failures = Failures();
            std::string outcome;
            CarryShape(shape, d, "shape-" + std::to_string(++n), outcome);
            std::printf("[shape] %s (%s): %s%s\n", shape.name.c_str(), d.name, outcome.c_str(),
                        Failures() == failures ? "" : "; not as required");
        }
    }
}

// Messages after the torture tests of RFC 4475 that carry a body, with the
// Request-URI's host and the top Via made the test's parties ({U}: the
// callee, {C}: the caller, {I}: the Call-ID): each is carried to the callee
// with its description rewritten.
TEST_F(SdpShapes, TortureTestMessagesWithBodiesAreCarried) {
    const std::string body =
        "v=0\r\no=mhandley 29739 7272939 IN IP4 192.0.2.3\r\ns=-\r\nc=IN IP4 192.0.2.4\r\n"
        "t=0 0\r\nm=audio 49217 RTP/AVP 0 12\r\nm=video 3227 RTP/AVP 31\r\na=rtpmap:31 LPC\r\n";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    struct Message {
        const char* name;
        std::string text;
    };
    const Message messages[] = {
        {"esc01",
         "INVITE sip:sips%3Auser%40example.com@{U} SIP/2.0\r\nTo: sip:%75se%72@example.com\r\n"
         "From: <sip:I%20have%20spaces@example.net>;tag=938\r\nMax-Forwards: 87\r\ni: {I}\r\n"
         "CSeq: 234234 INVITE\r\nVia: SIP/2.0/UDP {C};branch=z9hG4bKkdjuw-{I}\r\nC: application/sdp\r\n"
         "Contact:\r\n  <sip:cal%6Cer@{C};%6C%72;n%61me=v%61lue%25%34%31>\r\n" +
             length + body},
        {"lwsstart",
         "INVITE sip:user@{U} SIP/2.0\r\nMax-Forwards: 70\r\nTo: <sip:user@example.com>\r\n"
         "From:    \r\n    <sip:caller@example.net>;tag=323\r\nCall-ID: {I}\r\nCSeq: 1 INVITE\r\n"
         "Via: SIP/2.0/UDP {C};branch=z9hG4bKkdjuw-{I}\r\nContact: <sip:caller@{C}>\r\n"
         "Content-Type: application/sdp\r\n" +
             length + body},
        {"escruri",
         "INVITE sip:user@{U}?Route=%3Csip:example.com%3E SIP/2.0\r\nTo: sip:user@example.com\r\n"
         "From: sip:caller@example.net;tag=341518\r\nMax-Forwards: 7\r\nContact: <sip:caller@{C}>\r\n"
         "Call-ID: {I}\r\nCSeq: 39834 INVITE\r\nVia: SIP/2.0/UDP {C};branch=z9hG4bK-{I}\r\n"
         "Content-Type: application/sdp\r\n" +
             length + body},
        {"baddate",
         "INVITE sip:user@{U} SIP/2.0\r\nTo: sip:user@example.com\r\nFrom: sip:caller@example.net;tag=2234923\r\n"
         "Max-Forwards: 70\r\nCall-ID: {I}\r\nCSeq: 1392934 INVITE\r\n"
         "Via: SIP/2.0/UDP {C};branch=z9hG4bK-{I}\r\nDate: Fri, 01 Jan 2010 16:00:00 EST\r\n"
         "Contact: <sip:caller@{C}>\r\nContent-Type: application/sdp\r\n" +
             length + body},
        {"sdp01",
         "INVITE sip:sdp01@{U} SIP/2.0\r\nTo: sip:j_user@example.com\r\nContact: <sip:caller@{C};transport=udp>\r\n"
         "From: sip:caller@example.net;tag=234\r\nMax-Forwards: 5\r\nCall-ID: {I}\r\nCSeq: 193942 INVITE\r\n"
         "Via: SIP/2.0/UDP {C};branch=z9hG4bK-{I}\r\nContent-Type: application/sdp\r\n"
         "Accept: text/nobodyknowsthis\r\n" +
             length + body},
        {"wsinv (folded and spaced headers)",
         "INVITE sip:vivekg@{U};unknownparam SIP/2.0\r\nTO :\r\n sip:vivekg@chair-dnrc.example.com\r\n"
         "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n  ;\r\n  tag = 98asjd8\r\n"
         "MaX-fOrWaRdS: 0068\r\nCall-ID: {I}\r\nContent-Length   : " +
             std::to_string(body.size()) +
             "\r\n"
             "cseq: 0009\r\n  INVITE\r\nVia: SIP/2.0/UDP {C};branch=z9hG4bK-{I}\r\ns :\r\n"
             "NewFangledHeader:   newfangled value\r\n continued newfangled value\r\n"
             "UnknownHeaderWithUnusualValue: ;;,,;;,;\r\nContent-Type: application/sdp\r\n"
             "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@{C}> ; newparam =\r\n      newvalue ;\r\n"
             "  secondparam ; q = 0.33\r\n\r\n" +
             body},
        {"mpart01 (multipart/mixed)",
         "INVITE sip:user@{U} SIP/2.0\r\nMax-Forwards: 70\r\nTo: sip:user@example.com\r\n"
         "From: sip:caller@example.net;tag=8912\r\nCall-ID: {I}\r\nCSeq: 1 INVITE\r\n"
         "Via: SIP/2.0/UDP {C};branch=z9hG4bK-{I}\r\nContact: <sip:caller@{C}>\r\n"
         "Content-Type: multipart/mixed;boundary=7a9cbec02ceef655\r\nMIME-Version: 1.0\r\n"
         "Content-Length: {L}\r\n\r\n--7a9cbec02ceef655\r\nContent-Type: text/plain\r\n"
         "Content-Transfer-Encoding: binary\r\n\r\nHello\r\n--7a9cbec02ceef655\r\n"
         "Content-Type: application/sdp\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
             body + "\r\n--7a9cbec02ceef655--\r\n"},
    };
    int n = 0;
    for (const Message& message : messages) {
        for (const Direction& d : Directions()) {
            SCOPED_TRACE(std::string(message.name) + " (" + d.name + ")");
            const std::string callId = "torture-" + std::to_string(++n);
            std::string text = message.text;
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{U}", d.callee->hostPort()},
                                             {"{C}", d.caller->hostPort()},
                                             {"{I}", callId}})
                for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
                    text.replace(at, 3, value);
            if (const size_t at = text.find("{L}"); at != std::string::npos)
                text.replace(at, 3, std::to_string(text.size() - text.find("\r\n\r\n") - 4 - 1));
            d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort), text);
            const int failures = Failures();
            std::string outcome;
            CarryTorture(d, callId, body, outcome);
            std::printf("[torture] %s (%s): %s%s\n", message.name, d.name, outcome.c_str(),
                        Failures() == failures ? "" : "; not as required");
        }
    }
}

// An INVITE without an offer whose callee offers in an unreliable 183, then
// again in its 200: the caller sees the relay's port in both, the same one,
// and the caller's answer in the ACK reaches the callee rewritten too.
TEST_F(SdpShapes, AnOfferInAProvisionalAnswerIsRewrittenAndTheTwoHundredRepeatsIt) {
    int n = 0;
    for (const Direction& d : Directions()) {
        SCOPED_TRACE(d.name);
        const std::string callId = "early-" + std::to_string(++n);
        const std::string offer =
            Fill(Lines(Head({"m=audio {P} RTP/AVP 0", "a=rtpmap:0 PCMU/8000"})), kOfferAddress, 40000);
        const std::string answer = Fill(Lines(Head({"m=audio {P} RTP/AVP 0"})), kAnswerAddress, 42000);
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         d.caller->Request("INVITE", Uri(*d.callee), callId));
        auto invite = Next(*d.callee, "INVITE", callId);
        ASSERT_TRUE(invite) << near_.Log() << far_.Log();
        Respond(*d.callee, *invite, 183, "Session Progress", "application/sdp", "", offer);
        auto early = Next(*d.caller, "SIP/2.0 183", callId);
        ASSERT_TRUE(early) << near_.Log() << far_.Log();
        ExpectRewritten(offer, BodyOf(early->text));
        Respond(*d.callee, *invite, 200, "OK", "application/sdp", "", offer);
        auto ok = Next(*d.caller, "SIP/2.0 200", callId);
        ASSERT_TRUE(ok) << near_.Log() << far_.Log();
        EXPECT_EQ(BodyOf(ok->text), BodyOf(early->text));
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         InDialog(d, ok->text, "ACK", callId, 1, "application/sdp", answer));
        auto ack = Next(*d.callee, "ACK", callId);
        ASSERT_TRUE(ack) << near_.Log() << far_.Log();
        ExpectRewritten(answer, BodyOf(ack->text));
        EndCall(d, ok->text, callId, 1);
        if (HasFatalFailure()) return;
    }
}

// An answer the relay cannot read (each body it refuses as an offer) in the
// callee's 200 or 183 leaves no call connected and silent: the caller gets a
// failure (502, its Warning saying why, nothing of the callee's description)
// as soon as a callee's own refusal would reach it, give or take a second;
// the callee's side is closed too: its 200 acknowledged and ended with a
// BYE, its INVITE after the 183 cancelled. Nothing more of the call reaches
// the caller. Each row is printed ("[unreadable answer] ...").
TEST_F(SdpShapes, AnAnswerTheRelayCannotReadEndsTheCallAtOnce) {
    int n = 0;
    for (const Shape& shape : Shapes()) {
        if (shape.status == 200) continue;
        for (int status : {200, 183}) {
            for (const Direction& d : Directions()) {
                SCOPED_TRACE(shape.name + ", in a " + std::to_string(status) + " (" + d.name + ")");
                const int failures = Failures();
                const std::string callId = "unread-" + std::to_string(++n);
                const double reference = RefusalSeconds(d, callId + "-refused");
                const std::string offer = Fill(Lines(Head({"m=audio {P} RTP/AVP 0"})), kOfferAddress, 40000);
                const std::string answer = Body(shape, shape.offer, kAnswerAddress, 42000);
                d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                                 d.caller->Request("INVITE", Uri(*d.callee), callId, 1, "", offer));
                auto invite = Next(*d.callee, "INVITE", callId);
                ASSERT_TRUE(invite) << near_.Log() << far_.Log();
                const auto answered = std::chrono::steady_clock::now();
                Respond(*d.callee, *invite, status, status == 183 ? "Session Progress" : "OK", shape.contentType,
                        shape.headers, answer);
                // What reaches the caller up to its final answer.
                std::string outcome;
                std::optional<SiteSipParty::Received> final;
                while (auto got = Next(*d.caller, "SIP/2.0 ", callId, 3000)) {
                    if (Status(got->text) < 200) {
                        if (Status(got->text) > 100)
                            outcome += got->text.substr(8, 3) + " with a body of " +
                                       std::to_string(BodyOf(got->text).size()) + " bytes, ";
                        continue;
                    }
                    final = got;
                    break;
                }
                const double seconds = SecondsSince(answered);
                if (!final) {
                    outcome += "no final answer within 3 s";
                } else {
                    outcome += final->text.substr(8, final->text.find("\r\n") - 8) + " after " + Seconds(seconds);
                    EXPECT_EQ(Status(final->text), 502) << final->text;
                    EXPECT_LT(seconds, 1.0 + 4 * reference) << "a callee's own refusal took " << reference << " s";
                    EXPECT_EQ(BodyOf(final->text), "") << final->text;
                    EXPECT_EQ(HeaderOf(final->text, "Warning").rfind("399 ", 0), 0u) << final->text;
                }
                if (final && Status(final->text) == 200) {
                    // Connected: the caller ends it (the build before did).
                    d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                                     InDialog(d, final->text, "ACK", callId, 1));
                    d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                                     InDialog(d, final->text, "BYE", callId, 2));
                } else if (final) {
                    d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                                     d.caller->Request("ACK", Uri(*d.callee), callId));
                }
                // The callee's side.
                if (status == 200) {
                    auto ack = Next(*d.callee, "ACK", callId, 3000);
                    auto bye = Next(*d.callee, "BYE", callId, 3000);
                    outcome += std::string("; callee: ") + (ack ? "ACK" : "no ACK") + (bye ? ", BYE" : ", no BYE");
                    EXPECT_TRUE(ack && bye);
                    if (ack) {
                        EXPECT_EQ(HeaderOf(ack->text, "CSeq"), "1 ACK");
                    }
                    if (bye) {
                        EXPECT_NE(HeaderOf(bye->text, "Reason").find("cause=502"), std::string::npos) << bye->text;
                        Respond(*d.callee, *bye, 200, "OK");
                    }
                    // Its 200 once more (as a callee that missed the ACK
                    // sends it): acknowledged again, and kept from the caller.
                    Respond(*d.callee, *invite, 200, "OK", shape.contentType, shape.headers, answer);
                    EXPECT_TRUE(Next(*d.callee, "ACK", callId, 3000)) << "the 200 sent again is not acknowledged";
                } else {
                    auto cancel = Next(*d.callee, "CANCEL", callId, 3000);
                    outcome += std::string("; callee: ") + (cancel ? "CANCEL" : "no CANCEL");
                    EXPECT_TRUE(cancel);
                    if (cancel) {
                        Respond(*d.callee, *cancel, 200, "OK");
                        Respond(*d.callee, *invite, 487, "Request Terminated");
                        EXPECT_TRUE(Next(*d.callee, "ACK", callId, 3000)) << "the 487 is acknowledged";
                    }
                }
                // Nothing more of the call reaches the caller.
                if (auto more = Next(*d.caller, "", callId, 500); more && (!final || Status(final->text) != 200)) {
                    ADD_FAILURE() << "after its failure the caller got:\n" << more->text;
                    outcome += "; then the caller got " + more->text.substr(0, more->text.find("\r\n"));
                }
                std::printf("[unreadable answer] %s in a %d (%s): %s%s\n", shape.name.c_str(), status, d.name,
                            outcome.c_str(), Failures() == failures ? "" : "; not as required");
            }
        }
    }
    EXPECT_NE((near_.Log() + far_.Log()).find("has a session description the relay cannot read"), std::string::npos);
}

// An answer the relay cannot read to a re-INVITE, in a call that was up:
// the relay can no longer tell where the media goes, so the call ends. The
// re-INVITE's sender gets 502 and a BYE, the callee an ACK and a BYE.
TEST_F(SdpShapes, AnUnreadableAnswerToAReInviteEndsTheCall) {
    int n = 0;
    const std::string oneLine = Fill(Lines(Head({"m=audio {P} RTP/AVP 0"}), ""), kAnswerAddress, 42002);
    for (const Direction& d : Directions()) {
        SCOPED_TRACE(d.name);
        const std::string callId = "reinvite-" + std::to_string(++n);
        const std::string offer = Fill(Lines(Head({"m=audio {P} RTP/AVP 0"})), kOfferAddress, 40000);
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         d.caller->Request("INVITE", Uri(*d.callee), callId, 1, "", offer));
        auto invite = Next(*d.callee, "INVITE", callId);
        ASSERT_TRUE(invite) << near_.Log() << far_.Log();
        Respond(*d.callee, *invite, 200, "OK", "application/sdp", "",
                Fill(Lines(Head({"m=audio {P} RTP/AVP 0"})), kAnswerAddress, 42000));
        auto ok = Next(*d.caller, "SIP/2.0 200", callId);
        ASSERT_TRUE(ok) << near_.Log() << far_.Log();
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort), InDialog(d, ok->text, "ACK", callId, 1));
        ASSERT_TRUE(Next(*d.callee, "ACK", callId));

        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                         InDialog(d, ok->text, "INVITE", callId, 2, "application/sdp", offer));
        auto reinvite = Next(*d.callee, "INVITE", callId);
        ASSERT_TRUE(reinvite) << near_.Log() << far_.Log();
        Respond(*d.callee, *reinvite, 200, "OK", "application/sdp", "", oneLine);
        // Each party's messages, in whatever order they come.
        auto collect = [&](const SiteSipParty& party, std::vector<std::string> wanted) {
            std::vector<SiteSipParty::Received> got;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!wanted.empty() && std::chrono::steady_clock::now() < end) {
                auto message = Next(party, "", callId, 100);
                if (!message) continue;
                for (auto it = wanted.begin(); it != wanted.end(); ++it)
                    if (message->text.rfind(*it, 0) == 0) {
                        wanted.erase(it);
                        got.push_back(*message);
                        break;
                    }
            }
            EXPECT_TRUE(wanted.empty()) << "missing: " << (wanted.empty() ? "" : wanted.front());
            return got;
        };
        for (const SiteSipParty::Received& message : collect(*d.caller, {"SIP/2.0 502", "BYE"})) {
            if (message.text.rfind("BYE", 0) == 0) Respond(*d.caller, message, 200, "OK");
            else EXPECT_EQ(BodyOf(message.text), "");
        }
        d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort), InDialog(d, ok->text, "ACK", callId, 2));
        for (const SiteSipParty::Received& message : collect(*d.callee, {"ACK", "BYE"}))
            if (message.text.rfind("BYE", 0) == 0) Respond(*d.callee, message, 200, "OK");
        if (HasFatalFailure()) return;
    }
}

// Each shape as the answer in an ACK, the callee having offered in its 200
// (the caller's INVITE had none): one the relay reads reaches the callee
// rewritten as an answer in a 200 does; one it cannot read cannot be
// refused, and the call would connect silent: the ACK reaches the callee
// without it, and both parties get a BYE at once. Each row is printed
// ("[ack] ...").
TEST_F(SdpShapes, EachShapeAsTheAnswerInAnAck) {
    int n = 0;
    const std::string plainOffer = Fill(Lines(Head({"m=audio {P} RTP/AVP 0"})), kAnswerAddress, 42000);
    for (const Shape& shape : Shapes()) {
        for (const Direction& d : Directions()) {
            SCOPED_TRACE(shape.name + " (" + d.name + ")");
            const int failures = Failures();
            const std::string callId = "ack-" + std::to_string(++n);
            const bool readable = shape.status == 200;
            const double reference = RefusalSeconds(d, callId + "-refused");
            d.caller->SendTo("127.0.0.1", static_cast<uint16_t>(d.entryPort),
                             d.caller->Request("INVITE", Uri(*d.callee), callId));
            auto invite = Next(*d.callee, "INVITE", callId);
            ASSERT_TRUE(invite) << near_.Log() << far_.Log();
            if (readable)
                Respond(*d.callee, *invite, 200, "OK", shape.contentType, shape.headers,
                        Body(shape, shape.offer, kAnswerAddress, 42000));
            else
                Respond(*d.callee, *invite, 200, "OK", "application/sdp", "", plainOffer);
            auto ok = Next(*d.caller, "SIP/2.0 200", callId);
            ASSERT_TRUE(ok) << near_.Log() << far_.Log();
            const std::string answer =
                Body(shape, shape.answer.empty() ? shape.offer : shape.answer, kOfferAddress, 40000);
            const auto acked = std::chrono::steady_clock::now();
            d.caller->SendTo(
                "127.0.0.1", static_cast<uint16_t>(d.entryPort),
                WithBody(InDialog(d, ok->text, "ACK", callId, 1), shape.contentType, shape.headers, answer));
            auto ack = Next(*d.callee, "ACK", callId);
            ASSERT_TRUE(ack) << near_.Log() << far_.Log();
            std::string outcome;
            if (readable) {
                outcome = "carried";
                ExpectRewritten(answer, BodyOf(ack->text));
                EndCall(d, ok->text, callId, 1);
            } else {
                const std::string body = BodyOf(ack->text);
                outcome =
                    body.empty() ? "the ACK without its body" : "the ACK with a body of " + std::to_string(body.size());
                EXPECT_EQ(body, "") << ack->text;
                auto calleeBye = Next(*d.callee, "BYE", callId, 3000);
                if (calleeBye) Respond(*d.callee, *calleeBye, 200, "OK");
                const double calleeSeconds = SecondsSince(acked);
                auto callerBye = Next(*d.caller, "BYE", callId, 3000);
                if (callerBye) Respond(*d.caller, *callerBye, 200, "OK");
                const double callerSeconds = SecondsSince(acked);
                outcome += calleeBye ? "; callee: BYE after " + Seconds(calleeSeconds) : "; callee: no BYE";
                outcome += callerBye ? "; caller: BYE after " + Seconds(callerSeconds) : "; caller: no BYE";
                EXPECT_TRUE(calleeBye && callerBye);
                EXPECT_LT(callerSeconds, 1.0 + 4 * reference) << "a callee's own refusal took " << reference << " s";
                if (!calleeBye || !callerBye) EndCall(d, ok->text, callId, 1);
            }
            std::printf("[ack] %s (%s): %s%s\n", shape.name.c_str(), d.name, outcome.c_str(),
                        Failures() == failures ? "" : "; not as required");
        }
    }
}

}  // namespace
