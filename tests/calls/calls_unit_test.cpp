// The call's pure rules: SDP writing and reading, the remote direction, DTMF
// INFO bodies, the INFO queue, failure states, recording notices, auto-answer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/media/MediaDescription.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/InfoQueue.h"
#include "engine/sip/MediaSdp.h"
#include "platform/UdpSocket.h"

namespace {

// Takes part only for types with a member called name, through the comma expression in its return
// type, so that GoogleTest prints the parameter rows below by their name.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    return os << row.name;
}

// Fixed session id 1234, version 77 and loopback address, with PCMU on payload 0 and GSM on
// payload 3. Telephone-event goes on payload 101 only when asked for. The expected SDP text below
// follows from these values.
MediaDescription LocalMedia(int rtp, int rtcp, bool telephoneEvent) {
    MediaDescription m;
    m.sessionId = 1234;
    m.sessionVersion = 77;
    m.address = "127.0.0.1";
    m.rtpPort = rtp;
    m.rtcpPort = rtcp;
    m.codecs = {MakeCodecFormat("PCMU", 0, 8000, ""), MakeCodecFormat("GSM", 3, 8000, "")};
    if (telephoneEvent) m.telephoneEvent = MakeTelephoneEventFormat(101);
    return m;
}

TEST(LocalSdp, WritesOriginSessionMediaAndDirection) {
    // The m= line lists the codecs in order and then the telephone-event payload (0 3 101). No
    // a=rtcp line appears because 40001 is the RTP port plus one. The direction text is written
    // last as given.
    std::string text = sdp::Write(LocalMedia(40000, 40001, true), "sendonly");
    EXPECT_EQ(text,
              "v=0\r\n"
              "o=tevraVCE 1234 77 IN IP4 127.0.0.1\r\n"
              "s=tevraVCE Audio Call\r\n"
              "c=IN IP4 127.0.0.1\r\n"
              "t=0 0\r\n"
              "m=audio 40000 RTP/AVP 0 3 101\r\n"
              "a=rtpmap:0 PCMU/8000\r\n"
              "a=rtpmap:3 GSM/8000\r\n"
              "a=rtpmap:101 telephone-event/8000\r\n"
              "a=fmtp:101 0-15\r\n"
              "a=sendonly\r\n");
}

// An a=rtcp line is written only when RTCP is not RTP plus one: 40000/40001 gets none, while
// 40000/51234 gets a=rtcp:51234. Without telephoneEvent there is no telephone-event rtpmap or fmtp
// either.
TEST(LocalSdp, RtcpAttributeOnlyWhenNotNextToRtp) {
    EXPECT_EQ(sdp::Write(LocalMedia(40000, 40001, false), "sendrecv").find("a=rtcp"), std::string::npos);
    std::string mapped = sdp::Write(LocalMedia(40000, 51234, false), "sendrecv");
    EXPECT_NE(mapped.find("a=rtcp:51234\r\n"), std::string::npos);
    EXPECT_EQ(mapped.find("telephone-event"), std::string::npos);
}

TEST(LocalSdp, ReadsBackAsTheSameMedia) {
    sdp::Session session;
    // Parse reports failure by returning false, so the ASSERTs stop the test before reading an
    // unfilled session.
    ASSERT_TRUE(sdp::Parse(sdp::Write(LocalMedia(40000, 51234, true), "recvonly"), session));
    MediaDescription back;
    ASSERT_TRUE(sdp::RemoteMedia(session, back));
    EXPECT_EQ(back.address, "127.0.0.1");
    EXPECT_EQ(back.rtpPort, 40000);
    EXPECT_EQ(back.rtcpPort, 51234);
    // Telephone-event is kept apart in telephoneEvent, so only PCMU and GSM count as codecs.
    ASSERT_EQ(back.codecs.size(), 2u);
    EXPECT_STREQ(back.codecs[1].GetString(kFormatName), "GSM");
    EXPECT_EQ(back.TelephoneEventPayload(), 101);
    // Write takes the direction as text; RemoteDirection gives it back as the sdp constant.
    EXPECT_EQ(sdp::RemoteDirection(session), sdp::kRecvOnly);
}

// The media-level c= overrides the session-level one. Payload 8 has no rtpmap yet is named PCMA.
// Of the two telephone-event rtpmaps, the later one (97) is kept with its fmtp as written. RTCP
// defaults to 5000 + 1.
TEST(RemoteSdp, MediaLevelConnectionAndLastTelephoneEventWin) {
    const char* text =
        "v=0\r\nc=IN IP4 10.0.0.1\r\nm=audio 5000 RTP/AVP 8 96 97\r\nc=IN IP4 127.0.0.9\r\n"
        "a=rtpmap:96 telephone-event/8000\r\na=rtpmap:97 telephone-event/8000\r\na=fmtp:97 0-16\r\n";
    sdp::Session session;
    ASSERT_TRUE(sdp::Parse(text, session));
    MediaDescription m;
    ASSERT_TRUE(sdp::RemoteMedia(session, m));
    EXPECT_EQ(m.address, "127.0.0.9");
    EXPECT_EQ(m.rtcpPort, 5001);
    ASSERT_EQ(m.codecs.size(), 1u);
    EXPECT_STREQ(m.codecs[0].GetString(kFormatName), "PCMA");
    EXPECT_EQ(m.TelephoneEventPayload(), 97);
    EXPECT_STREQ(m.telephoneEvent.GetString(kFormatFmtp), "0-16");
}

TEST(RemoteSdp, NumbersOutOfRangeAreNoValues) {
    // A port past 65535 (here one whose successor overflows an int) and a
    // payload type past 127 cannot be used; they are read as absent.
    const char* text =
        "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 2147483647 RTP/AVP 0 300 8\r\na=rtcp:70000\r\n";
    sdp::Session session;
    ASSERT_TRUE(sdp::Parse(text, session));
    MediaDescription m;
    ASSERT_TRUE(sdp::RemoteMedia(session, m));
    // With the port rejected, RTP reads as 0; the a=rtcp:70000 line is rejected too, so RTCP falls
    // back to the zeroed RTP port plus one, giving 1.
    EXPECT_EQ(m.rtpPort, 0);
    EXPECT_EQ(m.rtcpPort, 1);
    // Payload 300 is dropped, leaving payloads 0 and 8, which need no rtpmap to be named.
    ASSERT_EQ(m.codecs.size(), 2u);
    EXPECT_STREQ(m.codecs[0].GetString(kFormatName), "PCMU");
    EXPECT_STREQ(m.codecs[1].GetString(kFormatName), "PCMA");
}

// The host a peer's media is sent to, and the same SDP naming the address
// that host resolved to: only matching c= lines change, byte for byte.
TEST(RemoteSdp, MediaAddressAndItsReplacement) {
    // The medium's own c= carries a /127 suffix. MediaAddress strips it; WithConnectionAddress
    // keeps it and changes only the c= lines whose host equals the given name.
    const std::string both =
        "v=0\r\nc=IN IP4 pbx.example\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 media.example/127\r\nm=video 5 RTP/AVP 31\r\n";
    // The first medium's c= wins over the session's pbx.example.
    EXPECT_EQ(sdp::MediaAddress(both), "media.example");
    EXPECT_EQ(sdp::WithConnectionAddress(both, "media.example", "10.1.2.3"),
              "v=0\r\nc=IN IP4 pbx.example\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 10.1.2.3/127\r\nm=video 5 RTP/AVP 31\r\n");
    // Bare LF line endings are accepted and kept in the rewritten text.
    const std::string sessionOnly = "v=0\nc=IN IP4 pbx.example\nm=audio 4000 RTP/AVP 0\n";
    // With no c= inside the medium, the session-level address is the media address, and that is
    // the line replaced.
    EXPECT_EQ(sdp::MediaAddress(sessionOnly), "pbx.example");
    EXPECT_EQ(sdp::WithConnectionAddress(sessionOnly, "pbx.example", "10.1.2.3"),
              "v=0\nc=IN IP4 10.1.2.3\nm=audio 4000 RTP/AVP 0\n");
    EXPECT_EQ(sdp::MediaAddress("v=0\r\nc=IN IP4 pbx.example\r\n"), "") << "no media";
    EXPECT_EQ(sdp::MediaAddress("garbage"), "");
}

// Parse accepts an SDP with no m= line, but RemoteMedia then fails. Text that is not SDP at all
// fails Parse itself.
TEST(RemoteSdp, WithoutMediaGivesNoDescription) {
    sdp::Session session;
    ASSERT_TRUE(sdp::Parse("v=0\r\nc=IN IP4 1.2.3.4\r\n", session));
    MediaDescription m;
    EXPECT_FALSE(sdp::RemoteMedia(session, m));
    EXPECT_FALSE(sdp::Parse("garbage", session));
}

// The direction is a raw int. 0 is inactive, 1 sendrecv, 2 what a session-level sendonly gives,
// and 3 what a session-level recvonly gives.
struct DirectionCase {
    const char* name;
    const char* sdp;
    int direction;
};

class RemoteDirectionTest : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(RemoteDirectionTest, Reads) { EXPECT_EQ(sdp::RemoteDirection(std::string(GetParam().sdp)), GetParam().direction); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteDirectionTest,
    ::testing::Values(
        DirectionCase{"SessionSendonlyOverBareMedium", "v=0\r\na=sendonly\r\nm=audio 1 RTP/AVP 0\r\n", 2},
        DirectionCase{"NullConnectionIsHold", "v=0\r\nc=IN IP4 0.0.0.0\r\nm=audio 1 RTP/AVP 0\r\n", 2},
        DirectionCase{"FirstMediumInactiveWins",
                      "v=0\r\nm=audio 1 RTP/AVP 0\r\na=inactive\r\nm=audio 2 RTP/AVP 0\r\na=sendrecv\r\n", 0},
        DirectionCase{"NoMediaSessionRecvonly", "v=0\r\na=recvonly\r\n", 3},
        DirectionCase{"NullConnectionWithSendrecv", "v=0\r\nc=IN IP4 0.0.0.0\r\nm=audio 1 RTP/AVP 0\r\na=sendrecv\r\n", 1},
        DirectionCase{"NullConnectionOnlyInMedium", "v=0\r\nm=audio 1 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n", 1},
        DirectionCase{"NothingIsSendrecv", "v=0\r\nm=audio 1 RTP/AVP 0\r\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// event is the expected result of ParseDtmfInfo, with -1 meaning no event.
struct DtmfBodyCase {
    const char* name;
    const char* subtype;
    const char* body;
    int event;
};

class DtmfBodyTest : public ::testing::TestWithParam<DtmfBodyCase> {};

TEST_P(DtmfBodyTest, Parses) { EXPECT_EQ(ParseDtmfInfo(GetParam().subtype, GetParam().body), GetParam().event); }

// For dtmf-relay, the Signal value takes numbers 0 to 15, * as 10, # as 11, and upper-case A to D
// as 12 to 15. Lower case, 16, an overflowing number, an empty value or no Signal line give -1.
// The subtype is compared case-sensitively. The plain dtmf subtype reads the bare body.
INSTANTIATE_TEST_SUITE_P(
    Cases, DtmfBodyTest,
    ::testing::Values(DtmfBodyCase{"RelayTwelve", "dtmf-relay", "Signal=12\r\nDuration=160\r\n", 12},
                      DtmfBodyCase{"RelayHash", "dtmf-relay", "Signal=#\r\n", 11},
                      DtmfBodyCase{"RelayStar", "dtmf-relay", "Signal=*\r\n", 10},
                      DtmfBodyCase{"RelayLetterD", "dtmf-relay", "Signal=D\r\n", 15},
                      DtmfBodyCase{"RelayLowerCaseIgnored", "dtmf-relay", "Signal=a\r\n", -1},
                      DtmfBodyCase{"RelaySixteenIgnored", "dtmf-relay", "Signal=16\r\n", -1},
                      DtmfBodyCase{"RelayWithoutSignal", "dtmf-relay", "Duration=100\r\n", -1},
                      DtmfBodyCase{"RelayHugeNumber", "dtmf-relay", "Signal=99999999999999999999\r\n", -1},
                      DtmfBodyCase{"PlainDtmfFive", "dtmf", "5", 5},
                      DtmfBodyCase{"SubtypeIsCaseSensitive", "DTMF", "5", -1},
                      DtmfBodyCase{"OtherSubtype", "plain", "Signal=1", -1},
                      DtmfBodyCase{"SignalAtEnd", "dtmf-relay", "Signal=", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Peers read the signal as a character: "11" would be the digit 1.
TEST(DtmfRelayBody, CarriesEachKeyAsItsCharacterAndReadsBackTheSameEvent) {
    // Events 12 to 15 are written as the letters A to D, and 10 and 11 as * and #. Each body reads
    // back through ParseDtmfInfo to the same event.
    const struct {
        int event;
        const char* body;
    } cases[] = {{0, "Signal=0\r\nDuration=250\r\n"}, {9, "Signal=9\r\nDuration=250\r\n"},
                 {10, "Signal=*\r\nDuration=250\r\n"}, {11, "Signal=#\r\nDuration=250\r\n"},
                 {12, "Signal=A\r\nDuration=250\r\n"}, {15, "Signal=D\r\nDuration=250\r\n"}};
    for (const auto& c : cases) {
        // The second argument becomes the Duration line: 250 here gives Duration=250.
        sip::Contents body = MakeDtmfRelayBody(c.event, 250);
        EXPECT_EQ(body.type, "application/dtmf-relay");
        EXPECT_EQ(body.body, c.body) << c.event;
        EXPECT_EQ(ParseDtmfInfo("dtmf-relay", body.body), c.event);
    }
}

// Push sends at once only when nothing is in flight, otherwise it queues. OnAnswered sends the
// next queued body. A body whose send fails is dropped, not retried.
TEST(InfoQueueTest, OneInFlightNextAfterAnswerUnsendableDropped) {
    InfoQueue queue;
    std::vector<std::string> sent;
    bool works = true;
    // The sender reports whether the INFO went out. works lets the test make it fail from some
    // point on.
    auto send = [&](const sip::Contents& c) {
        if (!works) return false;
        sent.push_back(c.body);
        return true;
    };
    queue.OnAnswered(send);  // nothing in flight: nothing happens
    EXPECT_TRUE(queue.Push(sip::Contents{"a/b", "1"}, send));
    EXPECT_TRUE(queue.Push(sip::Contents{"a/b", "2"}, send));
    EXPECT_TRUE(queue.Push(sip::Contents{"a/b", "3"}, send));
    // Only "1" went out; "2" and "3" wait for its answer.
    EXPECT_EQ(sent, std::vector<std::string>{"1"});
    queue.OnAnswered(send);
    EXPECT_EQ(sent, (std::vector<std::string>{"1", "2"}));
    works = false;
    queue.OnAnswered(send);  // "3" cannot go: dropped
    // After "3" failed to go, nothing is in flight or queued.
    EXPECT_EQ(queue.Size(), 0u);
    // Push returns false when an immediate send fails, and the body is not kept.
    EXPECT_FALSE(queue.Push(sip::Contents{"a/b", "4"}, send));
    EXPECT_EQ(queue.Size(), 0u);
}

// Maps a final response status to a call state. Several statuses share each state; 401, 302, 607
// and 481 give 0, meaning no failure state.
TEST(FailureStates, StatusTable) {
    struct Row {
        int status;
        int state;
    } rows[] = {{404, 11}, {410, 11}, {604, 11}, {486, 12}, {600, 12}, {408, 13}, {403, 14}, {603, 14},
                {415, 15}, {480, 16}, {416, 17}, {420, 17}, {421, 17}, {488, 17}, {501, 17}, {606, 17},
                {487, 18}, {500, 19}, {502, 19}, {599, 19}, {401, 0},  {302, 0},  {607, 0},  {481, 0}};
    for (const Row& r : rows) EXPECT_EQ(ISHandler::FailureState(r.status), r.state) << r.status;
}

// Only a text/plain body that is exactly "Record: on" or "Record: off" is moved into headers, with
// type and body emptied. Other letter case, a trailing CRLF or another content type leaves the
// contents as they were and adds no headers.
TEST(RecordingNotice, OnlyExactPlainTextBecomesAHeader) {
    sip::Contents on = ISHandler::RewriteRecordingNotice(sip::Contents{"text/plain", "Record: on"});
    EXPECT_TRUE(on.type.empty());
    EXPECT_TRUE(on.body.empty());
    EXPECT_EQ(on.headers, "Record: on");
    EXPECT_EQ(ISHandler::RewriteRecordingNotice(sip::Contents{"text/plain", "Record: off"}).headers, "Record: off");
    for (const sip::Contents& same : {sip::Contents{"text/plain", "record: on"}, sip::Contents{"text/plain", "Record: on\r\n"},
                                      sip::Contents{"application/dtmf-relay", "Record: on"}}) {
        sip::Contents out = ISHandler::RewriteRecordingNotice(same);
        EXPECT_EQ(out.type, same.type);
        EXPECT_EQ(out.body, same.body);
        EXPECT_TRUE(out.headers.empty());
    }
}

struct AutoAnswerCase {
    const char* name;
    std::vector<std::string> callInfo;
    const char* viaHost;
    int viaPort;
    bool expected;
};

class AutoAnswerTest : public ::testing::TestWithParam<AutoAnswerCase> {};

TEST_P(AutoAnswerTest, Decides) {
    const AutoAnswerCase& c = GetParam();
    sip::Message invite;
    invite.callInfo = c.callInfo;
    invite.viaHost = c.viaHost;
    invite.viaPort = c.viaPort;
    LineSettings line;
    line.domain_ = "127.0.0.1:5070";
    line.proxyAddr_ = "127.0.0.2:5080";
    EXPECT_EQ(ISHandler::WantsAutoAnswer(invite, line, nullptr), c.expected);
}

// A PBX configured by host name sends from its address, the name looked up
// as the engine looks up what AutoAnswerNames lists; a name not looked up
// matches no address.
TEST(AutoAnswerByName, TheConfiguredNameMatchesTheSendersAddress) {
    // The line's domain is a name, so the Via address matches only through the addresses map built
    // from the names AutoAnswerNames returns.
    sip::Message invite;
    invite.callInfo = {"<sip:pbx>;answer-after=0"};
    invite.viaHost = "127.0.0.1";
    invite.viaPort = 5070;
    LineSettings line;
    line.domain_ = "localhost:5070";
    ISHandler::Addresses addresses;
    for (const std::string& name : ISHandler::AutoAnswerNames(invite, line, nullptr)) {
        uint32_t address = 0;
        // A name that fails to resolve is stored as 0.
        addresses[name] = platform::ResolveIpv4(name, address) ? address : 0;
    }
    EXPECT_EQ(addresses.count("localhost"), 1u);
    EXPECT_TRUE(ISHandler::WantsAutoAnswer(invite, line, nullptr, addresses));
    // Without the map the configured name matches no address.
    EXPECT_FALSE(ISHandler::WantsAutoAnswer(invite, line, nullptr));
    invite.viaPort = 5071;
    // The port must match as well as the address.
    EXPECT_FALSE(ISHandler::WantsAutoAnswer(invite, line, nullptr, addresses));
    invite.viaPort = 5070;
    invite.viaHost = "127.0.0.9";
    EXPECT_FALSE(ISHandler::WantsAutoAnswer(invite, line, nullptr, addresses));
}

// A line through the tunnel service on this host (its proxy) to a phone
// system at 10.231.0.2: an INVITE out of the tunnel carries the local
// service's Via, the Via naming the tunnel, then the Via of whoever sent it
// into the far service, stamped with the address that service saw.
TEST(AutoAnswerThroughTheTunnel, OnlyTheLinesPhoneSystemMayHaveTheCallAnswered) {
    // The fields read by the code are host, port, received (the third) and, last, the branch. A
    // branch containing "tunneltid" marks the hop as the tunnel.
    const sip::ViaHop service{"127.0.0.1", 5080, "", 0, "z9hG4bK-a"};
    const sip::ViaHop tunnel{"10.231.0.2", 6091, "", 0, "z9hG4bK-tunneltid-b"};
    const sip::ViaHop phoneSystem{"10.231.0.2", 0, "", 0, "z9hG4bK-c"};
    const sip::ViaHop user{"10.231.0.7", 5062, "", 0, "z9hG4bK-d"};
    struct Case {
        const char* what;
        std::vector<sip::ViaHop> vias;
        bool expected;
    } cases[] = {
        {"the phone system, for one of its users", {service, tunnel, phoneSystem, user}, true},
        {"the phone system, rport stamped", {service, tunnel, {"10.231.0.2", 5060, "", 5060, "z9hG4bK-c"}}, true},
        {"an outsider at the far service", {service, tunnel, {"203.0.113.9", 5060, "", 0, "z9hG4bK-e"}}, false},
        {"an outsider who writes the phone system's address",
         {service, tunnel, {"10.231.0.2", 5060, "203.0.113.9", 0, "z9hG4bK-e"}, phoneSystem},
         false},
        {"another port of the phone system's host", {service, tunnel, {"10.231.0.2", 5099, "", 0, "z9hG4bK-e"}}, false},
        {"straight to the softphone from elsewhere", {{"203.0.113.9", 5060, "", 0, "z9hG4bK-e"}}, false},
        {"straight from the phone system", {phoneSystem}, true},
        {"from the proxy, not out of a tunnel", {service, phoneSystem}, true},
    };
    LineSettings line;
    line.domain_ = "10.231.0.2:5060";
    line.proxyAddr_ = "127.0.0.1:5080";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sip::Message invite;
        invite.callInfo = {"<sip:pbx>;answer-after=0"};
        invite.vias = c.vias;
        // Copies the top Via into the single-Via fields the decision also reads.
        invite.viaHost = c.vias.front().host;
        invite.viaPort = c.vias.front().port;
        invite.viaReceived = c.vias.front().received;
        EXPECT_EQ(ISHandler::WantsAutoAnswer(invite, line, nullptr), c.expected);
    }
}

// Names are looked up one at a time while the call waits to ring: only the
// ones the decision compares, however many hops the INVITE went through.
TEST(AutoAnswerNames, OnlyTheComparedNamesAreLookedUp) {
    sip::Message invite;
    invite.callInfo = {"<sip:pbx>;answer-after=0"};
    // Twenty hops show the number of names stays fixed and does not grow with the path.
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        invite.vias.push_back({"hop" + n + ".example", 5060, "seen" + n + ".example", 0, "z9hG4bK-" + n});
    }
    LineSettings line;
    line.domain_ = "pbx.example:5060";
    line.proxyAddr_ = "proxy.example:5080";
    // Ports are stripped. The proxy, the domain host and the first hop's received name are looked
    // up, and no hop's own host is.
    EXPECT_EQ(ISHandler::AutoAnswerNames(invite, line, nullptr),
              (std::vector<std::string>{"proxy.example", "pbx.example", "seen0.example"}));
    // Marking hop 1 as the tunnel adds the received name of the hop after it (hop 2).
    invite.vias[1].branch = "z9hG4bK-tunneltid-1";
    EXPECT_EQ(ISHandler::AutoAnswerNames(invite, line, nullptr),
              (std::vector<std::string>{"proxy.example", "pbx.example", "seen0.example", "seen2.example"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoAnswerTest,
    ::testing::Values(
        AutoAnswerCase{"FromProxy", {"<sip:pbx>;answer-after=0"}, "127.0.0.2", 5080, true},
        AutoAnswerCase{"FromRegistrar", {"<sip:pbx>;answer-after=0"}, "127.0.0.1", 5070, true},
        AutoAnswerCase{"ZeroFiveStillCounts", {"<sip:pbx>;answer-after=05"}, "127.0.0.2", 5080, true},
        AutoAnswerCase{"FromElsewhere", {"<sip:pbx>;answer-after=0"}, "127.0.0.1", 5999, false},
        AutoAnswerCase{"OneSecond", {"<sip:pbx>;answer-after=1"}, "127.0.0.2", 5080, false},
        AutoAnswerCase{"OnlySecondHeader", {"<sip:pbx>", "<sip:pbx>;answer-after=0"}, "127.0.0.2", 5080, false},
        AutoAnswerCase{"OtherLetterCase", {"<sip:pbx>;Answer-After=0"}, "127.0.0.2", 5080, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
