// SIP messages and packets of the tunnel service without any network: what a
// "Sip0" payload becomes on arrival, how the wire bytes follow changes, header
// lists in order, URI parameters, and the digest check of tunnel-info.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "tunnel/bridge/DigestGuard.h"
#include "tunnel/sip/SipMessage.h"
#include "tunnel/sip/SipPacket.h"

namespace {

using tunnel::SipMessage;
using tunnel::SipPacket;
using tunnel::SipUri;
using List = SipMessage::List;

// Builds an INVITE with the headers that SipPacket::create requires and no body. The extra lines
// go just before Content-Length, so a test can add Max-Forwards, Route or Authorization.
std::string Request(const std::string& extra, const std::string& uri = "sip:bob@10.0.0.9:5070") {
    return "INVITE " + uri +
           " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-a\r\n"
           "From: <sip:alice@10.0.0.1>;tag=f1\r\n"
           "To: <sip:bob@10.0.0.9>\r\n"
           "Call-ID: c1@10.0.0.1\r\n"
           "CSeq: 1 INVITE\r\n" +
           extra + "Content-Length: 0\r\n\r\n";
}

// The top Via, whose branch carries "tunneltid", is the hop that arrival removes; the two below it
// must survive in order.
const char* kResponse =
    "SIP/2.0 180 Ringing\r\n"
    "Via: SIP/2.0/UDP 10.0.0.5:40000;branch=z9hG4bK-tunneltid-x\r\n"
    "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK-y\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-z\r\n"
    "From: <sip:alice@10.0.0.1>;tag=f1\r\n"
    "To: <sip:bob@10.0.0.9>;tag=t1\r\n"
    "Call-ID: c1@10.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

// Prepends the four-byte "Sip0" tag that create checks. A rejected payload yields an empty holder,
// which the tests read as "no packet".
MTObjects::THolder<SipPacket> Arrive(const std::string& text) {
    std::string payload = "Sip0" + text;
    tunnel::PacketHolder packet =
        SipPacket::create(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()));
    return MTObjects::THolder<SipPacket>(dynamic_cast<SipPacket*>(packet.Get()));
}

TEST(SipPacketArrival, RequestsLoseOneHopAndStrictRoutesAreRepaired) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<uint32_t> hops;
        bool exhausted;
        std::string requestUri;
        std::vector<std::string> routes;
        std::string forcedTarget;
    } cases[] = {
        {"one hop less", Request("Max-Forwards: 70\r\n"), 69, false, "sip:bob@10.0.0.9:5070", {}, ""},
        {"none stays none", Request(""), std::nullopt, false, "sip:bob@10.0.0.9:5070", {}, ""},
        {"no hops left", Request("Max-Forwards: 0\r\n"), 0, true, "sip:bob@10.0.0.9:5070", {}, ""},
        {"loose route kept", Request("Route: <sip:p1@10.0.0.3;lr>\r\n"), std::nullopt, false,
         "sip:bob@10.0.0.9:5070", {"<sip:p1@10.0.0.3;lr>"}, ""},
        {"strict route repaired", Request("Route: <sip:p1@10.0.0.3>, <sip:p2@10.0.0.4;lr>\r\n"), std::nullopt, false,
         "sip:p1@10.0.0.3", {"<sip:p2@10.0.0.4;lr>", "<sip:bob@10.0.0.9:5070>"}, "sip:p1@10.0.0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = Arrive(c.text);
        ASSERT_TRUE(packet);
        const SipMessage& m = packet->peek();
        EXPECT_EQ(m.maxForwards(), c.hops);
        EXPECT_EQ(packet->hopsExhausted(), c.exhausted);
        EXPECT_EQ(m.requestUri(), c.requestUri);
        EXPECT_EQ(m.values(List::Route), c.routes);
        EXPECT_EQ(m.forcedTarget(), c.forcedTarget);
        EXPECT_EQ(m.values(List::Via).size(), 1u) << "the local stack adds its own Via when it sends";
    }
}

TEST(SipPacketArrival, ResponsesLoseTheTunnelViaOnTop) {
    auto packet = Arrive(kResponse);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->peek().values(List::Via),
              (std::vector<std::string>{"SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK-y",
                                        "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-z"}));
}

// Rejected: empty text, text that is not SIP, headers with no blank line after them, a response
// without Call-ID/CSeq/From/To, and NUL bytes. A valid message behind a tag other than "Sip0" is
// rejected as well.
TEST(SipPacketArrival, PayloadsThatAreNoMessageMakeNoPacket) {
    const std::string cases[] = {
        "",
        "hello",
        "INVITE sip:bob@10.0.0.9 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1\r\n",  // no end of headers
        "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n",                       // no Call-ID, CSeq, From, To
        std::string("\0\0\0\0", 4),
    };
    for (const std::string& text : cases) EXPECT_FALSE(Arrive(text)) << text;
    std::string wrongTag = "RTP0" + Request("");
    EXPECT_FALSE(SipPacket::create(reinterpret_cast<const uint8_t*>(wrongTag.data()),
                                   static_cast<uint32_t>(wrongTag.size())));
}

// A packet's size is the four-byte tag plus the encoded message. Its wire bytes are rebuilt after
// each change to the message, so the edits below must show up in data().
TEST(SipPacketLayout, WireBytesFollowEveryChangeOfTheMessage) {
    auto message = SipMessage::parse(Request("Max-Forwards: 70\r\n"));
    ASSERT_TRUE(message);
    MTObjects::THolder<SipPacket> packet(new SipPacket(*message));
    uint32_t size = packet->size();
    EXPECT_EQ(size, 4 + message->encode().size());
    EXPECT_EQ(std::memcmp(packet->data(), "Sip0", 4), 0);

    packet->message().setMaxForwards(5);
    packet->message().setValues(List::RecordRoute, {"<sip:tevraBridge@10.0.0.2:5070;user=proxy;uri=\"10.0.0.5:5060\">"});
    std::string wire(reinterpret_cast<const char*>(packet->data()), packet->size());
    EXPECT_NE(wire.find("Max-Forwards: 5\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("Record-Route: <sip:tevraBridge@10.0.0.2:5070;user=proxy;uri=\"10.0.0.5:5060\">"),
              std::string::npos)
        << wire;
    // What went out parses back to the same message.
    auto again = Arrive(wire.substr(4));
    ASSERT_TRUE(again);
    // Arrival lowers Max-Forwards once more, so the 5 that was sent reads back as 4.
    EXPECT_EQ(again->peek().maxForwards(), 4u);
}

// setValues and values keep the order in which the entries are given, and that order survives
// encode and parse, for all three lists.
TEST(SipMessageLists, ValuesAreWrittenAndReadInTheGivenOrder) {
    // Some lists grow at the top in the SIP library; the order must hold for all.
    const std::vector<std::string> vias = {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1",
                                           "SIP/2.0/UDP 10.0.0.6:5060;branch=z9hG4bK-2",
                                           "SIP/2.0/UDP 10.0.0.7:5060;branch=z9hG4bK-3"};
    const std::vector<std::string> routes = {"<sip:a@10.0.0.1;lr>", "<sip:b@10.0.0.2;lr>", "<sip:c@10.0.0.3;lr>"};
    for (List list : {List::Via, List::Route, List::RecordRoute}) {
        auto message = SipMessage::parse(Request(""));
        // Via entries need Via syntax, while both route lists take name-addr values.
        const auto& values = list == List::Via ? vias : routes;
        message->setValues(list, values);
        EXPECT_EQ(message->values(list), values);
        auto reparsed = SipMessage::parse(message->encode());
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(reparsed->values(list), values);
    }
}

// logText keeps the Authorization header but replaces its value, and summary leaves the header out
// entirely.
TEST(SipMessageLog, CredentialsNeverReachTheLogText) {
    auto message = SipMessage::parse(
        Request("Authorization: Digest username=\"Office\", realm=\"TevraTunnel\", nonce=\"n\", uri=\"sip:x\", "
                "response=\"0123456789abcdef0123456789abcdef\"\r\n"));
    ASSERT_TRUE(message);
    std::string text = message->logText();
    EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization: (hidden)"), std::string::npos) << text;
    EXPECT_EQ(message->summary().find("Authorization"), std::string::npos);
}

// Angle brackets are optional, a quoted parameter value comes back without its quotes, a parameter
// without a value is found with hasParam, a missing port reads as 0, and a missing closing bracket
// rejects the URI.
TEST(SipUriParams, TheBridgesRecordRouteReadsBack) {
    auto uri = SipUri::parse("<sip:tevraBridge@192.168.1.10:5070;user=proxy;uri=\"10.0.0.5:5060\">");
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->user, "tevraBridge");
    EXPECT_EQ(uri->host, "192.168.1.10");
    EXPECT_EQ(uri->port, 5070);
    EXPECT_EQ(uri->param("user"), "proxy");
    EXPECT_EQ(uri->param("uri"), "10.0.0.5:5060");
    EXPECT_FALSE(uri->hasParam("lr"));
    auto loose = SipUri::parse("sip:p@10.0.0.3;lr;transport=tcp");
    ASSERT_TRUE(loose);
    EXPECT_TRUE(loose->hasParam("lr"));
    EXPECT_EQ(loose->port, 0);
    EXPECT_FALSE(SipUri::parse("<sip:unterminated@10.0.0.1"));
}

// ---- digest for tunnel-info from other machines ----

std::string Md5(const std::string& text) {
    // Returns the MD5 digest as lowercase hex, two characters per byte with the high nibble first.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return hex;
}

// Takes the text between nonce=" and the next quote; 7 is the length of nonce=".
std::string NonceOf(const std::string& challenge) {
    size_t at = challenge.find("nonce=\"") + 7;
    return challenge.substr(at, challenge.find('"', at) - at);
}

// Computes a digest answer with qop=auth: HA1 = MD5(user:realm:password), HA2 = MD5(method:uri),
// response = MD5(HA1:nonce:nc:cnonce:qop:HA2). The method, URI, nc and cnonce are fixed, so only
// the nonce and the credentials vary between cases.
std::string Answer(const std::string& nonce, const std::string& user, const std::string& realm,
                   const std::string& password) {
    std::string ha1 = Md5(user + ":" + realm + ":" + password);
    std::string ha2 = Md5("SUBSCRIBE:sip:TevraTunnel@10.0.0.2:5070");
    std::string response = Md5(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" + ha2);
    return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
           "\", uri=\"sip:TevraTunnel@10.0.0.2:5070\", response=\"" + response +
           "\", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"c0ffee\"";
}

TEST(TunnelInfoDigest, OnlyAFreshAnswerWithTheBridgesNameAndPasswordPasses) {
    tunnel::DigestGuard guard;
    // The issue time is passed in rather than read from a clock, so freshness is tested at exact
    // offsets.
    const int64_t issued = 1'800'000'000;
    std::string challenge = guard.Challenge(issued);
    EXPECT_NE(challenge.find("realm=\"TevraTunnel\""), std::string::npos);
    std::string nonce = NonceOf(challenge);
    // Changes the last character so the nonce differs from any this guard issued.
    std::string forged = nonce;
    forged.back() = forged.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string authorization;
        int64_t now;
        bool accepted;
    } cases[] = {
        {"right", Answer(nonce, "Office", "TevraTunnel", "s3cret"), issued + 10, true},
        {"wrong password", Answer(nonce, "Office", "TevraTunnel", "guess"), issued + 10, false},
        {"other user", Answer(nonce, "Home", "TevraTunnel", "s3cret"), issued + 10, false},
        {"other realm", Answer(nonce, "Office", "Elsewhere", "s3cret"), issued + 10, false},
        {"nonce not ours", Answer(forged, "Office", "TevraTunnel", "s3cret"), issued + 10, false},
        {"nonce too old", Answer(nonce, "Office", "TevraTunnel", "s3cret"), issued + 301, false},
        {"nonce from the future", Answer(nonce, "Office", "TevraTunnel", "s3cret"), issued - 1, false},
        {"not digest", "Basic T2ZmaWNlOnMzY3JldA==", issued + 10, false},
    };
    // An answer 10 s after issue passes. One 301 s old, or one dated a second before issue, fails,
    // as does a wrong password, user or realm and a scheme other than Digest.
    for (const Case& c : cases)
        EXPECT_EQ(guard.Verify(c.authorization, "SUBSCRIBE", "Office", "s3cret", c.now), c.accepted) << c.name;
    // Another process's nonces are not ours.
    tunnel::DigestGuard other;
    // A second DigestGuard refuses a nonce issued by the first, so nonces are only good at the
    // guard that made them.
    EXPECT_FALSE(other.Verify(Answer(nonce, "Office", "TevraTunnel", "s3cret"), "SUBSCRIBE", "Office", "s3cret",
                              issued + 10));
    // With an empty password even a correctly computed answer is refused.
    EXPECT_FALSE(guard.Verify(Answer(nonce, "Office", "TevraTunnel", ""), "SUBSCRIBE", "Office", "", issued + 10));
}

}  // namespace
