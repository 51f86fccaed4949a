// A peer's SDP that names its media by host name: the name is looked up
// while the SIP stack goes on with everything else, here an OPTIONS sent
// meanwhile, against a DNS server of the test's own that answers late or
// never.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <string>

#include "../callmedia/CallMediaTestSupport.h"
#include "../sip/RawPeer.h"
#include "CallTestSupport.h"
#include "TestDnsServer.h"
#include "engine/sip/STUNResolve.h"

namespace calls {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Resolving : public CallFixture {
protected:
    // The DNS server before the engine: the process takes its resolver
    // while it runs no thread yet.
    void Start(int answerAfterMs, int resolverTimeoutSeconds) {
        std::string why;
        if (!dns_.Start(answerAfterMs, 0x7f000001, resolverTimeoutSeconds, why)) GTEST_SKIP() << why;
        CallFixture::SetUp();
    }
    void SetUp() override {}
    // The line's phone system by name, and its media through a STUN
    // server, where the test asks for them.
    void ConfigureLine(LineSettings& s) override {
        if (!phoneSystem_.empty()) s.domain_ = phoneSystem_ + ":" + std::to_string(peer_.Port());
        if (!stunServer_.empty()) {
            s.useLocalIP_ = false;
            s.stunAddr_ = stunServer_;
        }
    }
    void TearDown() override {
        if (uaPort_ != 0) CallFixture::TearDown();
        dns_.Stop();
        STUNResolve::SetSecondMsForTests(1000);
    }

    std::string Invite(const std::string& callId, int mediaPort, const std::string& mediaHost = "media.far.example",
                       const std::string& extra = "") const {
        const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 " + mediaHost + "\r\nt=0 0\r\n"
                                "m=audio " + std::to_string(mediaPort) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        const std::string at = "127.0.0.1:" + std::to_string(peer_.Port());
        const std::string ua = "127.0.0.1:" + std::to_string(uaPort_);
        return "INVITE sip:200@" + ua + " SIP/2.0\r\nVia: SIP/2.0/UDP " + at + ";branch=z9hG4bK" + callId +
               "\r\nFrom: <sip:caller@" + at + ">;tag=c1\r\nTo: <sip:200@" + ua + ">\r\nCall-ID: " + callId +
               "\r\nCSeq: 1 INVITE\r\nContact: <sip:caller@" + at + ">\r\n" + extra +
               "Max-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
               std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    }
    // Sends an OPTIONS and says how long its answer took; -1 when none came.
    long long OptionsAnsweredInMs(const std::string& callId) {
        const std::string at = "127.0.0.1:" + std::to_string(peer_.Port());
        const std::string options = "OPTIONS sip:127.0.0.1:" + std::to_string(uaPort_) + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                                    at + ";branch=z9hG4bK" + callId + "\r\nFrom: <sip:p@" + at +
                                    ">;tag=o1\r\nTo: <sip:127.0.0.1>\r\nCall-ID: " + callId +
                                    "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        const auto sent = Clock::now();
        peer_.Send(options, uaPort_);
        std::string answer;
        if (!peer_.WaitResponse(200, callId, answer, 15000)) return -1;
        return MsSince(sent);
    }

    // The user answers the ringing call (the answer waits for the name);
    // 0.3 s later an OPTIONS is answered at once all the same.
    void AcceptThenAskOptions(const std::string& optionsCallId) {
        ASSERT_TRUE(listener_->WaitFor("ringing")) << "the INVITE was not taken";
        THolder<ICall> call = listener_->Ringing();
        calls_.push_back(call);
        EXPECT_TRUE(call->Accept());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long answeredIn = OptionsAnsweredInMs(optionsCallId);
        EXPECT_GE(answeredIn, 0);
        EXPECT_LT(answeredIn, 200) << "the stack waited on DNS";
    }

    TestDnsServer dns_;
    siptest::RawPeer peer_;
    std::string phoneSystem_;
    std::string stunServer_;
};

// The resolver waits 3 s for a server that never answers; the stack answers
// an OPTIONS meanwhile at once, and the call whose media could not be found
// is refused when it is answered.
TEST_F(Resolving, AnOfferNamingAHostBehindASilentDnsServerHoldsNothingUp) {
    Start(-1, 3);
    if (IsSkipped()) return;
    peer_.Send(Invite("dns-silent", 40010), uaPort_);
    AcceptThenAskOptions("dns-options-1");
    EXPECT_GE(dns_.Queries(), 1);
    std::string refusal;
    ASSERT_TRUE(peer_.WaitResponse(488, "dns-silent", refusal, 15000)) << "no 488 once the name did not resolve";
    ASSERT_TRUE(listener_->WaitFor("ended"));
    EXPECT_EQ(listener_->Events(), (Trace{"ringing 1", "failed 0 488 17", "ended 17"}));
}

// An INVITE asking to be answered at once, from the line's phone system,
// configured by name beside a silent DNS server: whether the INVITE may be
// answered waits for the name, the stack does not; once the name is known
// not to resolve the call rings, not answered at once. A name that cannot be
// a host name (an underscore, a letter outside ASCII) is never looked up.
// A host name a case configures, and whether it may be looked up at all.
struct NamedHost {
    const char* name;
    const char* host;
    bool lookedUp;
};

[[maybe_unused]] void PrintTo(const NamedHost& c, std::ostream* os) { *os << c.name; }

std::string NamedHostCase(const ::testing::TestParamInfo<NamedHost>& info) { return info.param.name; }

class AutoAnswerFromANamedPhoneSystem : public Resolving, public ::testing::WithParamInterface<NamedHost> {};

TEST_P(AutoAnswerFromANamedPhoneSystem, HoldsNothingUp) {
    phoneSystem_ = GetParam().host;
    Start(-1, 3);
    if (IsSkipped()) return;
    peer_.Send(Invite("dns-auto", 40012, "127.0.0.1", "Call-Info: <sip:pbx>;answer-after=0\r\n"), uaPort_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long answeredIn = OptionsAnsweredInMs("dns-options-3");
    EXPECT_GE(answeredIn, 0);
    EXPECT_LT(answeredIn, 200) << "the stack waited on DNS";
    ASSERT_TRUE(listener_->WaitFor("ringing")) << "the INVITE was not taken";
    if (GetParam().lookedUp) EXPECT_GE(dns_.Queries(), 1);
    else EXPECT_EQ(dns_.Queries(), 0) << "a name that cannot be a host name was looked up";
    THolder<ICall> call = listener_->Ringing();
    calls_.push_back(call);
    EXPECT_FALSE(call->GetCallInfo().autoAnswer) << "a name that did not resolve matched";
}

INSTANTIATE_TEST_SUITE_P(Names, AutoAnswerFromANamedPhoneSystem,
                         ::testing::Values(NamedHost{"Plain", "pbx.far.example", true},
                                           NamedHost{"Underscore", "pbx_1.far.example", false},
                                           NamedHost{"NonAscii", "pbx.f\xc3\xa4r.example", false}),
                         NamedHostCase);

// A line whose media goes through a STUN server configured by name, beside a
// silent DNS server: the name is looked up while the stack answers an
// OPTIONS at once, a name that cannot be a host name is not looked up at
// all, and the call, whose media has no STUN server to open through, is
// refused when it is answered.
class MediaThroughANamedStunServer : public Resolving, public ::testing::WithParamInterface<NamedHost> {};

TEST_P(MediaThroughANamedStunServer, HoldsNothingUp) {
    stunServer_ = std::string(GetParam().host) + ":3478";
    Start(-1, 3);
    if (IsSkipped()) return;
    peer_.Send(Invite("dns-stun", 40014, "127.0.0.1"), uaPort_);
    ASSERT_TRUE(listener_->WaitFor("ringing")) << "the INVITE was not taken";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long answeredIn = OptionsAnsweredInMs("dns-options-4");
    EXPECT_GE(answeredIn, 0);
    EXPECT_LT(answeredIn, 200) << "the stack waited on DNS";
    THolder<ICall> call = listener_->Ringing();
    calls_.push_back(call);
    (void)call->Accept();  // refused at once when the media has failed already
    std::string refusal;
    ASSERT_TRUE(peer_.WaitResponse(503, "dns-stun", refusal, 15000)) << "no 503 without a STUN mapping";
    if (GetParam().lookedUp) EXPECT_GE(dns_.Queries(), 1);
    else EXPECT_EQ(dns_.Queries(), 0) << "a name that cannot be a host name was looked up";
}

INSTANTIATE_TEST_SUITE_P(Names, MediaThroughANamedStunServer,
                         ::testing::Values(NamedHost{"Plain", "stun.far.example", true},
                                           NamedHost{"Underscore", "stun_1.far.example", false}),
                         NamedHostCase);

// A STUN server by name that resolves after a second: meanwhile the stack
// answers an OPTIONS at once; then the call is answered with the media
// address and port the STUN server mapped.
TEST_F(Resolving, MediaThroughAStunServerByNameIsMappedOnceTheNameResolves) {
    calltest::StunResponder stun;
    stunServer_ = "stun.far.example:" + stun.Address().substr(stun.Address().rfind(':') + 1);
    Start(1000, 5);
    if (IsSkipped()) return;
    peer_.Send(Invite("dns-stun-late", 40016, "127.0.0.1"), uaPort_);
    AcceptThenAskOptions("dns-options-5");
    std::string ok;
    ASSERT_TRUE(peer_.WaitResponse(200, "dns-stun-late", ok, 15000));
    EXPECT_NE(ok.find("c=IN IP4 198.51.100.7\r\n"), std::string::npos) << ok;
    EXPECT_EQ(stun.answered.load(), 2) << "RTP and RTCP are both mapped";
    EXPECT_EQ(dns_.Queries(), 1) << "the name is looked up once";
}

// The line's own STUN checks: the first, asked for off the stack thread,
// looks the server's name up there; each later one is made on the stack
// thread once a result is in, and its lookup (a second here) holds up no
// OPTIONS meanwhile.
TEST_F(Resolving, ALineRepeatingItsStunCheckByNameHoldsNothingUp) {
    calltest::StunResponder stun;
    stunServer_ = "stun.far.example:" + stun.Address().substr(stun.Address().rfind(':') + 1);
    Start(1000, 5);
    if (IsSkipped()) return;
    STUNResolve::SetSecondMsForTests(100);
    lineListener_->SetStunDelays({1, 0}, {});
    line_->StartStunCheck();
    ASSERT_TRUE(lineListener_->WaitFor("stunResult", 1, 10000));
    const long long answeredIn = OptionsAnsweredInMs("dns-options-6");
    EXPECT_GE(answeredIn, 0);
    EXPECT_LT(answeredIn, 200) << "the stack waited on DNS";
    EXPECT_TRUE(lineListener_->WaitFor("stunResult", 2, 10000)) << "the repeated check found no mapping";
    EXPECT_EQ(lineListener_->Events("stunResult")[0].text, "198.51.100.7");
    EXPECT_EQ(dns_.Queries(), 2) << "each check looks the name up once";
}

// A server that answers after a second: meanwhile the stack answers an
// OPTIONS at once; then the accepted call is answered and its audio goes to
// the address the name resolved to.
TEST_F(Resolving, AnOfferNamingAHostIsAnsweredOnceItResolvesAndItsAudioGoesThere) {
    Start(1000, 5);
    if (IsSkipped()) return;
    int mediaPort = 0;
    const int media = siptest::BindLoopbackUdp(mediaPort);
    peer_.Send(Invite("dns-late", mediaPort), uaPort_);
    AcceptThenAskOptions("dns-options-2");
    std::string ok;
    ASSERT_TRUE(peer_.WaitResponse(200, "dns-late", ok, 15000));
    EXPECT_NE(ok.find("m=audio "), std::string::npos) << ok;
    const std::string at = "127.0.0.1:" + std::to_string(peer_.Port());
    const std::string ua = "127.0.0.1:" + std::to_string(uaPort_);
    size_t tag = ok.find("To: ");
    std::string to = ok.substr(tag, ok.find("\r\n", tag) - tag);
    peer_.Send("ACK sip:200@" + ua + " SIP/2.0\r\nVia: SIP/2.0/UDP " + at +
                   ";branch=z9hG4bKdnsack\r\nFrom: <sip:caller@" + at + ">;tag=c1\r\n" + to +
                   "\r\nCall-ID: dns-late\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
               uaPort_);
    ASSERT_TRUE(listener_->WaitFor("established")) << "the ACK was not taken";
    pollfd p{media, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no audio at the resolved address";
    uint8_t packet[2048];
    EXPECT_GE(::recv(media, packet, sizeof packet, 0), 12);
    EXPECT_EQ(packet[0] & 0xC0, 0x80) << "RTP version 2";
    EXPECT_EQ(dns_.Queries(), 1) << "the name is looked up once";
    ::close(media);
}

}  // namespace
}  // namespace calls
