// Codec offer and answer, address selection, and the port pairs a call's
// media takes from the pool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallMediaTestSupport.h"

using calltest::FakeCall;
using calltest::LoopbackNetwork;
using MTObjects::THolder;

namespace {

// Codec name and payload number only; the defaulted == compares both, so whole expected and actual
// lists can be checked with one EXPECT_EQ.
struct Format {
    std::string name;
    int payload;
    bool operator==(const Format&) const = default;
};

// Lets gtest print a mismatching Format as name/payload, for example PCMU/0, when a list
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Format& f) { return out << f.name << "/" << f.payload; }

// Reduces parameter lists to name and payload pairs and drops every other field, so lists are
// compared on just these two.
std::vector<Format> Formats(const std::vector<SL::ParamListHolder>& lists) {
    std::vector<Format> out;
    for (const auto& list : lists) out.push_back({list.GetString(kFormatName), list.GetInt32(kFormatPayload)});
    return out;
}

// Builds the remote side's parameter lists from name and payload pairs; each gets rate 8000 and an
// empty last argument.
std::vector<SL::ParamListHolder> Lists(const std::vector<Format>& formats) {
    std::vector<SL::ParamListHolder> out;
    for (const auto& f : formats) out.push_back(MakeCodecFormat(f.name, f.payload, 8000, ""));
    return out;
}

class MediaFixture : public testing::Test {
protected:
    // Before each test the free port range is set up with 8 ports; network_ is the loopback
    // network every FakeCall built by the fixture uses.
    void SetUp() override { calltest::UseFreePortRange(8); }
    LoopbackNetwork network_;
};

// ------------------------------------------------------------ offer

struct OfferCase {
    const char* name;
    std::vector<std::string> lineCodecs;
    std::vector<Format> offered;  // empty: every registered format in order
};

// Makes gtest show a failing case by its name rather than by its raw fields.
[[maybe_unused]] void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

// Each case pairs the line's codec names, in the line's order, with the formats the offer must
// list. The second case shows two rules: a name matches its format regardless of case ("pcmu"
// gives PCMU/0), and a name with no format (G729 here) is dropped without failing the offer.
const OfferCase kOfferCases[] = {
    {"PcmaBeforePcmu", {"PCMA", "PCMU"}, {{"PCMA", 8}, {"PCMU", 0}}},
    {"NamesIgnoreCaseAndUnknownAreSkipped", {"G729", "pcmu", "gsm"}, {{"PCMU", 0}, {"GSM", 3}}},
    {"GsmOnly", {"GSM"}, {{"GSM", 3}}},
    {"EmptyListOffersEveryFormat", {}, {}},
};

class Offer : public MediaFixture, public testing::WithParamInterface<OfferCase> {};

// One decoder is expected per offered format, with a packet time of 20 and a rate of 8000 on each
// codec.
TEST_P(Offer, ListsTheLineCodecsInItsOrderWithTheirPayloadNumbers) {
    FakeCall call(network_);
    call.SetCodecs(GetParam().lineCodecs);
    ASSERT_TRUE(call.media->OpenMediaOffering("127.0.0.1"));
    MediaDescription local = call.media->GetLocalMedia();

    std::vector<Format> expected = GetParam().offered;
    // An empty expected list stands for the codec factory's own order. The ASSERT_GE makes sure
    // that order holds at least three formats, so this case cannot pass on a near-empty list.
    if (expected.empty()) {
        auto factory = GetCodecFactory();
        for (int i = 0; i < factory->GetFormatCount(); ++i) {
            auto f = factory->GetFormat(i);
            expected.push_back({f.GetString(kFormatName), f.GetInt32(kFormatPayload)});
        }
        ASSERT_GE(expected.size(), 3u);
    }
    EXPECT_EQ(Formats(local.codecs), expected);
    EXPECT_EQ(call.media->GetDecoderCount(), static_cast<int>(expected.size()));
    EXPECT_EQ(local.packetTime, 20);
    for (const auto& codec : local.codecs) EXPECT_EQ(codec.GetInt32(kFormatRate), 8000);

    // A second offer on a settled call keeps the list as it is.
    call.SetCodecs({"GSM"});
    ASSERT_TRUE(call.media->OpenMediaOffering("127.0.0.1"));
    EXPECT_EQ(Formats(call.media->GetLocalMedia().codecs), expected);
}

// The case name becomes the test's suffix, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, Offer, testing::ValuesIn(kOfferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ answer

struct AnswerCase {
    const char* name;
    bool weOffered;                        // an outgoing call: our offer came first
    std::vector<std::string> lineCodecs;
    // Formats in the order the remote's description lists them.
    std::vector<Format> remote;
    std::vector<Format> localAfter;        // what our next SDP announces
    std::string sendingName;               // empty: no sending codec
    // Checked only when sendingName is not empty.
    int sendingPayload;
};

[[maybe_unused]] void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// In SendingCodecPassesTheLineList the remote lists GSM/3 before PCMU/0, but the line allows only
// PCMU, so GSM leaves the local list and PCMU/0 is sent with. IncomingDynamicNumberIsKept has PCMA
// arrive as 96 rather than 8, and both the answer and the sending codec keep 96. In NothingUsable
// the answer still succeeds, but the list is empty and there is no sending codec.
const AnswerCase kAnswerCases[] = {
    {"AnswerWithPcmuOnly", true, {"PCMA", "PCMU"}, {{"PCMU", 0}}, {{"PCMU", 0}}, "PCMU", 0},
    {"AnswerInTheirOrder", true, {"PCMA", "PCMU"}, {{"PCMU", 0}, {"PCMA", 8}}, {{"PCMU", 0}, {"PCMA", 8}}, "PCMU", 0},
    {"IncomingPcmuAndPcmaWithNoLineList", false, {}, {{"PCMU", 0}, {"PCMA", 8}}, {{"PCMU", 0}, {"PCMA", 8}}, "PCMU", 0},
    {"IncomingGsm", false, {}, {{"GSM", 3}}, {{"GSM", 3}}, "GSM", 3},
    {"IncomingDynamicNumberIsKept", false, {}, {{"PCMA", 96}}, {{"PCMA", 96}}, "PCMA", 96},
    // The first remote format the line does not allow is not sent with.
    {"SendingCodecPassesTheLineList", false, {"PCMU"}, {{"GSM", 3}, {"PCMU", 0}}, {{"PCMU", 0}}, "PCMU", 0},
    {"NothingUsable", false, {}, {{"G729", 18}}, {}, "", 0},
    {"UnknownFormatsAreSkipped", false, {}, {{"G729", 18}, {"PCMA", 8}}, {{"PCMA", 8}}, "PCMA", 8},
};

class Answer : public MediaFixture, public testing::WithParamInterface<AnswerCase> {};

// The remote offers telephone events at payload 101; both directions are expected to use that
// number.
TEST_P(Answer, ChoosesDecodersTheSendingCodecAndTheNextLocalList) {
    const AnswerCase& c = GetParam();
    FakeCall call(network_);
    call.state = 2;  // not connected yet: nothing starts sending
    call.SetCodecs(c.lineCodecs);
    MediaDescription remote;
    remote.address = "127.0.0.1";
    remote.rtpPort = 5004;
    remote.codecs = Lists(c.remote);
    remote.telephoneEvent = MakeTelephoneEventFormat(101);
    // On an outgoing call our offer is settled by the answer; on an incoming call the answer comes
    // with no offer before it. In both, AcceptsAnyFormat is asked before answering and must be
    // true exactly when some format survives.
    if (c.weOffered) {
        ASSERT_TRUE(call.media->OpenMediaOffering("127.0.0.1"));
        EXPECT_EQ(call.media->AcceptsAnyFormat(remote), !c.localAfter.empty());
        ASSERT_TRUE(call.media->OpenMediaAnswering(remote));
    } else {
        EXPECT_EQ(call.media->AcceptsAnyFormat(remote), !c.localAfter.empty());
        ASSERT_TRUE(call.media->OpenMediaAnswering(remote));
    }
    EXPECT_TRUE(call.media->IsMediaSettled());
    MediaDescription local = call.media->GetLocalMedia();
    EXPECT_EQ(Formats(local.codecs), c.localAfter);
    EXPECT_EQ(local.TelephoneEventPayload(), 101) << "the remote's telephone-event format serves both ways";
    THolder<IMSRTPCodec> sending = call.media->GetSendingCodec();
    if (c.sendingName.empty()) {
        EXPECT_TRUE(sending.IsEmpty());
    } else {
        ASSERT_FALSE(sending.IsEmpty());
        EXPECT_STREQ(sending->GetName(), c.sendingName.c_str());
        EXPECT_EQ(sending->GetAliasID(), c.sendingPayload);
    }
    // The remote RTP endpoint is taken from the description's address and rtpPort.
    EXPECT_EQ(call.media->GetRemoteRTPAddress(), (platform::Ipv4Endpoint{calltest::kLoopback, 5004}));
    // State 2 is not connected, so settling the media starts no sending.
    EXPECT_FALSE(call.media->IsSending());
}

INSTANTIATE_TEST_SUITE_P(Cases, Answer, testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The local side announces telephone events at 101 before the answer. The remote description
// carries no telephoneEvent, so after answering the payload reads -1.
TEST_F(MediaFixture, RemoteMediaWithoutTelephoneEventTurnsItOff) {
    FakeCall call(network_);
    call.state = 2;
    call.media->SetTelephoneEventFormat(MakeTelephoneEventFormat(101));
    EXPECT_EQ(call.media->GetLocalMedia().TelephoneEventPayload(), 101);
    MediaDescription remote;
    remote.address = "127.0.0.1";
    remote.rtpPort = 5004;
    remote.codecs = Lists({{"PCMU", 0}});
    ASSERT_TRUE(call.media->OpenMediaAnswering(remote));
    EXPECT_EQ(call.media->GetLocalMedia().TelephoneEventPayload(), -1);
}

// The session id stays the same while the version rises by one per call: if the first is version
// N, the second is N+1.
TEST_F(MediaFixture, EachSdpGetsAHigherVersionOfTheSameSession) {
    FakeCall call(network_);
    MediaDescription first = call.media->NextLocalSdpMedia();
    MediaDescription second = call.media->NextLocalSdpMedia();
    EXPECT_EQ(second.sessionId, first.sessionId);
    EXPECT_EQ(second.sessionVersion, first.sessionVersion + 1);
    EXPECT_EQ(first.sessionName, "tevraVCE Audio Call");
}

// ------------------------------------------------------------ local address

struct AddressCase {
    const char* name;
    // Copied into the call's settings; false is expected to fail the lookup, as in the
    // LineWantsStun case.
    bool useLocalIP;
    bool haveRoute;
    // The route's next hop. It is read only when haveRoute is true.
    uint32_t nextHop;
    // Rows of the interface table. The first field is matched against the route's interface 2;
    // rows with 1 or 3 belong to other interfaces.
    std::vector<platform::InterfaceAddress> rows;
    std::string expected;  // empty: FindLocalAddress fails
};

// Packs four octets into a host-order word with a first, e.g. Ip(10, 0, 0, 1) is 0x0A000001.
constexpr uint32_t Ip(int a, int b, int c, int d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
           static_cast<uint32_t>(d);
}
// A /24 mask; k32 below is a host mask.
constexpr uint32_t k24 = 0xFFFFFF00u;
constexpr uint32_t k32 = 0xFFFFFFFFu;

[[maybe_unused]] void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

const AddressCase kAddressCases[] = {
    {"SubnetOfTheNextHopWins", true, true, Ip(10, 0, 0, 1),
     {{1, Ip(127, 0, 0, 1), 0xFF000000u, "lo"}, {2, Ip(192, 168, 1, 5), k24, "eth0"}, {2, Ip(10, 0, 0, 5), k24, "eth0"}},
     "10.0.0.5"},
    {"FirstHostMaskRowIsKept", true, true, Ip(10, 0, 0, 1),
     {{2, Ip(192, 168, 1, 5), k24, "eth0"}, {2, Ip(172, 16, 0, 9), k32, "eth0"}, {2, Ip(192, 168, 2, 5), k24, "eth0"}},
     "172.16.0.9"},
    {"BeforeAHostMaskTheLastRowWins", true, true, Ip(10, 0, 0, 1),
     {{2, Ip(192, 168, 1, 5), k24, "eth0"}, {2, Ip(192, 168, 2, 5), k24, "eth0"}, {3, Ip(10, 0, 0, 9), k24, "eth1"}},
     "192.168.2.5"},
    {"SubnetWinsAfterAHostMask", true, true, Ip(10, 0, 0, 1),
     {{2, Ip(172, 16, 0, 9), k32, "eth0"}, {2, Ip(10, 0, 0, 7), k24, "eth0"}},
     "10.0.0.7"},
    {"OtherInterfacesOnly", true, true, Ip(10, 0, 0, 1), {{3, Ip(10, 0, 0, 9), k24, "eth1"}}, ""},
    {"NoRoute", true, false, 0, {{2, Ip(10, 0, 0, 7), k24, "eth0"}}, ""},
    {"LineWantsStun", false, true, Ip(10, 0, 0, 1), {{2, Ip(10, 0, 0, 7), k24, "eth0"}}, ""},
};

// Has no MediaFixture, because each case needs its own LoopbackNetwork with its own rows and
// route.
class LocalAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(LocalAddress, FollowsTheRouteAndTheInterfaceTable) {
    const AddressCase& c = GetParam();
    LoopbackNetwork network;
    network.rows = c.rows;
    network.haveRoute = c.haveRoute;
    // The route leaves through interface 2 toward nextHop.
    network.route = {2, c.nextHop, 0};
    FakeCall call(network);
    call.settings.useLocalIP_ = c.useLocalIP;
    // Takes a host or host:port. It succeeds exactly when an address is expected, and on failure
    // the local address is left empty.
    EXPECT_EQ(call.media->FindLocalAddress("127.0.0.1:5060"), !c.expected.empty());
    EXPECT_EQ(call.media->GetLocalMedia().address, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalAddress, testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name is resolved (localhost to kLoopback), and host:port is reduced to its address. An empty
// host asks for the default route, so the destination is neither 0 nor inside 127/8.
TEST(LocalAddressHost, NamesAreResolvedAndAnEmptyHostAsksForTheDefaultRoute) {
    LoopbackNetwork network;
    FakeCall call(network);
    ASSERT_TRUE(call.media->FindLocalAddress("localhost"));
    EXPECT_EQ(network.lastDestination, calltest::kLoopback);
    ASSERT_TRUE(call.media->FindLocalAddress("127.0.0.2:5070"));
    EXPECT_EQ(network.lastDestination, Ip(127, 0, 0, 2));
    ASSERT_TRUE(call.media->FindLocalAddress(""));
    EXPECT_NE(network.lastDestination, 0u) << "the default route, not the route to 0.0.0.0";
    EXPECT_FALSE((network.lastDestination >> 24) == 127);
}

// On the real system, the route to loopback yields the loopback address itself.
TEST(LocalAddressHost, TheRunningSystemRoutesLoopbackOutOfLoopback) {
    FakeCall call(platform::SystemNetworkInfo());
    ASSERT_TRUE(call.media->FindLocalAddress("127.0.0.1"));
    EXPECT_EQ(call.media->GetLocalMedia().address, "127.0.0.1");
}

// ------------------------------------------------------------ port pairs

TEST_F(MediaFixture, PortPairsComeFromThePoolAndGoBackOnClose) {
    // Four ports from the pool's first port make two even pairs, so calls a and b take both pairs
    // and c finds the pool empty. Without STUN the local port equals the announced RTP port, and
    // RTCP is the next port up.
    const int base = RTPPortPool::Instance().FirstPort();
    RTPPortPool::Instance().SetRange(base, 4);  // two pairs
    FakeCall a(network_), b(network_), c(network_);
    ASSERT_TRUE(a.media->OpenMedia("127.0.0.1"));
    ASSERT_TRUE(b.media->OpenMedia("127.0.0.1"));
    MediaDescription la = a.media->GetLocalMedia();
    MediaDescription lb = b.media->GetLocalMedia();
    EXPECT_EQ(la.address, "127.0.0.1");
    EXPECT_EQ(la.rtcpPort, la.rtpPort + 1);
    EXPECT_EQ(la.localPort, la.rtpPort);
    EXPECT_NE(la.rtpPort, lb.rtpPort);
    EXPECT_EQ(la.rtpPort % 2, 0);
    for (int port : {la.rtpPort, lb.rtpPort}) EXPECT_TRUE(port == base || port == base + 2) << port;
    EXPECT_GE(a.media->GetRTPSocket(), 0);
    EXPECT_GE(a.media->GetRTCPSocket(), 0);
    // Each opened call registers its RTP socket with the receiver, so two opens give two.
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), 2u);

    // With no pair free, answering and offering fail as well, and the call ends up neither settled
    // nor sending.
    EXPECT_FALSE(c.media->OpenMedia("127.0.0.1")) << "the pool is empty";
    EXPECT_FALSE(c.media->IsMediaOpened()) << "a failed open leaves the media closed";
    EXPECT_LT(c.media->GetRTPSocket(), 0);
    MediaDescription offer;
    offer.address = "127.0.0.1";
    offer.rtpPort = 5004;
    offer.codecs = Lists({{"PCMU", 0}});
    EXPECT_FALSE(c.media->OpenMediaAnswering(offer));
    EXPECT_FALSE(c.media->OpenMediaOffering("127.0.0.1"));
    EXPECT_FALSE(c.media->IsMediaSettled());
    EXPECT_FALSE(c.media->IsSending());

    a.media->CloseMedia();
    EXPECT_LT(a.media->GetRTPSocket(), 0) << "closed sockets are forgotten";
    EXPECT_LT(a.media->GetRTCPSocket(), 0);
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), 1u);
    a.media->CloseMedia();  // a second close touches nothing
    ASSERT_TRUE(c.media->OpenMedia("127.0.0.1"));
    // Closing a returns its pair, so c's retry gets that same RTP port.
    EXPECT_EQ(c.media->GetLocalMedia().rtpPort, la.rtpPort) << "the freed pair is taken again";
}

// A pair whose ports another program holds is passed over for the next free
// pair of the range, not reported as the end of the call; only with every
// pair held or in use does the open fail. The held pair serves again once it
// is let go.
TEST_F(MediaFixture, APairAnotherProgramHoldsIsPassedOverForTheNextFreeOne) {
    const int base = RTPPortPool::Instance().FirstPort();
    RTPPortPool::Instance().SetRange(base, 4);  // two pairs
    // The pool hands out pairs in turn: the one after the probe's comes next,
    // and that is the one another program takes.
    FakeCall probe(network_);
    ASSERT_TRUE(probe.media->OpenMedia("127.0.0.1"));
    const int first = probe.media->GetLocalMedia().rtpPort;
    probe.media->CloseMedia();
    // The other of the two pairs: if the probe got base, this is base + 2, and otherwise base.
    const int next = first == base ? base + 2 : base;
    platform::UdpSocket otherProgram;
    // Holding only next + 1, the RTCP port of that pair, is enough to make the whole pair
    // unusable.
    ASSERT_TRUE(otherProgram.Open(static_cast<uint16_t>(next + 1)));

    FakeCall a(network_), b(network_);
    ASSERT_TRUE(a.media->OpenMedia("127.0.0.1")) << "the held pair ended the call";
    // The held pair is passed over, and the search comes back around to the probe's pair.
    EXPECT_EQ(a.media->GetLocalMedia().rtpPort, first);
    EXPECT_FALSE(b.media->OpenMedia("127.0.0.1")) << "one pair in use, the other held";
    EXPECT_LT(b.media->GetRTPSocket(), 0);

    otherProgram.Close();
    // Once the port is let go, b's retry takes the pair that was held.
    ASSERT_TRUE(b.media->OpenMedia("127.0.0.1"));
    EXPECT_EQ(b.media->GetLocalMedia().rtpPort, next) << "the pair let go serves again";
}

TEST_F(MediaFixture, ASecondOpenOnlyRefreshesTheAddress) {
    FakeCall call(network_);
    ASSERT_TRUE(call.media->OpenMedia("127.0.0.1"));
    MediaDescription before = call.media->GetLocalMedia();
    network_.rows = {{1, Ip(127, 0, 0, 9), 0xFF000000u, "lo"}};
    ASSERT_TRUE(call.media->OpenMedia("127.0.0.1"));
    MediaDescription after = call.media->GetLocalMedia();
    EXPECT_EQ(after.address, "127.0.0.9");
    EXPECT_EQ(after.rtpPort, before.rtpPort);
}

TEST_F(MediaFixture, ABoundPortFailsTheOpenAndFreesThePair) {
    const int base = RTPPortPool::Instance().FirstPort();
    // Two ports make a single pair; the squatter binds its RTCP port, so the open fails.
    // Allocate(base, base + 1) returning base shows the pair was put back rather than kept by the
    // failed call.
    RTPPortPool::Instance().SetRange(base, 2);
    platform::UdpSocket squatter;
    ASSERT_TRUE(squatter.Open(static_cast<uint16_t>(base + 1)));
    FakeCall call(network_);
    EXPECT_FALSE(call.media->OpenMedia("127.0.0.1"));
    EXPECT_FALSE(call.media->IsMediaOpened());
    EXPECT_EQ(RTPPortPool::Instance().Allocate(base, base + 1), base) << "the pair went back to the pool";
    squatter.Close();
    EXPECT_TRUE(call.media->OpenMedia("127.0.0.1")) << "a later open may try again";
}

// The engine refusing the call's sockets must fail the open as a missing port
// pair does (the accept or the call then fails with a status), not leave a
// call that would connect and carry silence.
TEST_F(MediaFixture, SocketsTheReaderCannotRegisterFailTheOpenAndFreeThePair) {
    const int base = RTPPortPool::Instance().FirstPort();
    RTPPortPool::Instance().SetRange(base, 2);
    const size_t registered = RTPReceiver::Instance().RtpSocketCount();
    FakeCall call(network_);
    // With faceGone set, the reader refuses the call's sockets. Both open paths must then close
    // the sockets, reset localPort to 0, leave the registered count unchanged and return the pair.
    call.faceGone = true;
    MediaDescription offer;
    offer.address = "127.0.0.1";
    offer.rtpPort = 5004;
    offer.codecs = Lists({{"PCMU", 0}});
    EXPECT_FALSE(call.media->OpenMediaAnswering(offer));
    EXPECT_FALSE(call.media->OpenMediaOffering("127.0.0.1"));
    EXPECT_FALSE(call.media->IsMediaOpened());
    EXPECT_FALSE(call.media->IsSending());
    EXPECT_LT(call.media->GetRTPSocket(), 0) << "the sockets are closed again";
    EXPECT_LT(call.media->GetRTCPSocket(), 0);
    EXPECT_EQ(call.media->GetLocalMedia().localPort, 0);
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), registered);
    EXPECT_EQ(RTPPortPool::Instance().Allocate(base, base + 1), base) << "the pair went back to the pool";

    call.faceGone = false;
    EXPECT_TRUE(call.media->OpenMediaAnswering(offer)) << "a later open may try again";
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), registered + 1);
}

// ------------------------------------------------------------ STUN

TEST_F(MediaFixture, StunAnnouncesTheMappedAddressAndPorts) {
    // With useLocalIP_ off and a STUN address set, OpenMedia maps its ports through the responder.
    // The responder maps each port 10000 higher and answers once per port, once for RTP and once
    // for RTCP, so two answers. A second open keeps the mapped address rather than reading the
    // interface table.
    calltest::StunResponder stun;
    FakeCall call(network_);
    call.settings.useLocalIP_ = false;
    call.settings.stunAddr_ = stun.Address();
    ASSERT_TRUE(call.media->OpenMedia("127.0.0.1"));
    EXPECT_TRUE(call.media->IsStunMapped());
    MediaDescription local = call.media->GetLocalMedia();
    EXPECT_EQ(local.address, "198.51.100.7");
    EXPECT_EQ(local.rtpPort, local.localPort + 10000);
    EXPECT_EQ(local.rtcpPort, local.localPort + 10001);
    EXPECT_EQ(stun.answered, 2);
    // A mapped call is not refreshed from the interface table.
    ASSERT_TRUE(call.media->OpenMedia("127.0.0.1"));
    EXPECT_EQ(call.media->GetLocalMedia().address, "198.51.100.7");
}

TEST_F(MediaFixture, ASilentStunServerFailsTheOpenAndFreesThePair) {
    platform::UdpSocket silent;
    // Port 0 binds a free port on loopback; LocalPort reads it back so the socket can stand as a
    // STUN server that never answers.
    ASSERT_TRUE(silent.Open(0, calltest::kLoopback));
    const int base = RTPPortPool::Instance().FirstPort();
    RTPPortPool::Instance().SetRange(base, 2);
    FakeCall call(network_);
    call.settings.useLocalIP_ = false;
    call.settings.stunAddr_ = "127.0.0.1:" + std::to_string(silent.LocalPort());
    // Keeps the wait for the silent server short; the open must fail once it runs out, not hang.
    call.media->SetStunTimeoutMs(200);
    EXPECT_FALSE(call.media->OpenMedia(""));
    EXPECT_FALSE(call.media->IsMediaOpened());
    EXPECT_FALSE(call.media->IsStunMapped());
    // The failed open returned its only pair to the pool.
    EXPECT_EQ(RTPPortPool::Instance().Allocate(base, base + 1), base);
}

}  // namespace
