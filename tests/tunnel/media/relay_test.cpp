#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "BytesPacket.h"
#include "LoopbackSockets.h"
#include "RelayFixtures.h"
#include "tunnel/conn/TunnelImpl.h"
#include "tunnel/media/SdpDocument.h"
#include "tunnel/wire/RtpPayload.h"

using namespace tunnel;
using namespace mediatest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr int kDeadlineMs = 20000;

// Two tunnel ends over a loopback connection: side A's outbound tunnel and
// side B's inbound one, each giving its "RTP0" packets to its side's relay.
struct LinkedSides {
    explicit LinkedSides(int firstPort = testsupport::FreeUdpPortRun(2 * kSidePorts))
        : a(firstPort), b(firstPort + kSidePorts) {
        outbound = TunnelImpl::create("127.0.0.1", listener.port(), "Office", 7);
        connected = outbound->Connect();
        sockaddr_in peer{};
        ConnectionHolder accepted = ConnectionImpl::accept(listener.fd(), peer);
        inbound = TunnelImpl::createInbound(accepted, "Office", 7, false);
        outbound->registerHandler(wire::kTagRtp, &a.handler);
        inbound->registerHandler(wire::kTagRtp, &b.handler);
        TunnelImpl::startReading(inbound);
    }
    ~LinkedSides() {
        outbound->disconnect();
        inbound->disconnect();
    }
    RelaySide a, b;
    tunneltest::LoopbackListener listener;
    MTObjects::THolder<TunnelImpl> outbound, inbound;
    bool connected = false;
};

// A call whose party at side A offers and whose party at side B answers,
// as the dialog tracking would hand the SDP over on both services.
struct RelayedCall {
    RelayedCall(LinkedSides& sides)
        : a(sides.a.NewSession(TunnelHolder(sides.outbound.Get()))),
          b(sides.b.NewSession(TunnelHolder(sides.inbound.Get()))) {}

    void Offer(const std::string& direction = "", const std::string& host = "127.0.0.1") {
        std::string offer = AudioSdp(partyA.port(), partyARtcp.port(), direction, host);
        a->setLocalSdp("127.0.0.1", offer, true);
        b->setTunnelSdp("127.0.0.1", offer, true);
        toRelayB = MediaPort(offer);
    }
    void Answer(const std::string& direction = "") {
        std::string answer = AudioSdp(partyB.port(), partyBRtcp.port(), direction);
        b->setLocalSdp("127.0.0.1", answer, false);
        a->setTunnelSdp("127.0.0.1", answer, false);
        toRelayA = MediaPort(answer);
    }
    void End() {
        a->endOfSession();
        b->endOfSession();
    }

    RTPSessionImpl* a;
    RTPSessionImpl* b;
    UdpParty partyA, partyARtcp, partyB, partyBRtcp;
    int toRelayA = 0;  // where party A sends (its SDP from B, rewritten)
    int toRelayB = 0;
};

}  // namespace

TEST(RtpRelay, CarriesRtpAndRtcpBothWaysThroughATunnel) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    RelayedCall call(sides);
    call.Offer();
    call.Answer();
    ASSERT_NE(call.toRelayA, 0);
    ASSERT_NE(call.toRelayB, 0);

    const std::string sizes[] = {std::string(1, 'x'), std::string(172, 'a'), std::string(2048, 'm')};
    for (const std::string& payload : sizes) {
        SCOPED_TRACE(payload.size());
        ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, payload));
        EXPECT_EQ(call.partyB.Receive(kDeadlineMs), payload);
        ASSERT_TRUE(call.partyB.SendTo(call.toRelayB, payload));
        EXPECT_EQ(call.partyA.Receive(kDeadlineMs), payload);
    }
    // RTCP goes relay port + 1 to the rtcp attribute's port and back.
    ASSERT_TRUE(call.partyARtcp.SendTo(call.toRelayA + 1, "report from A"));
    EXPECT_EQ(call.partyBRtcp.Receive(kDeadlineMs), "report from A");
    ASSERT_TRUE(call.partyBRtcp.SendTo(call.toRelayB + 1, "report from B"));
    EXPECT_EQ(call.partyARtcp.Receive(kDeadlineMs), "report from B");

    // Too long for the relay: dropped whole, and the next one still goes.
    ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, std::string(2049, 'L')));
    ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "after"));
    EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "after");
    call.End();
}

// Strangers who know a relay port (from the SDP, or by trying ports) send to
// it from anywhere. Only the call's own party gets through, from the address
// and port its SDP names. (Before the party's first datagram a sender to the
// address the party was told could be the party behind address translation;
// sent anywhere else it never is.)
TEST(RtpRelay, ARelayPortTakesDatagramsOnlyFromTheCallsParty) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    RelayedCall call(sides);
    call.Offer();
    call.Answer();
    UdpParty stranger("127.0.0.5"), besideTheParty;  // the second on party A's address, another port
    // Sent to an address of the relay's host that the party was not told.
    ASSERT_TRUE(stranger.SendTo(call.toRelayA, "to another address", "127.0.0.9"));
    ASSERT_TRUE(stranger.SendTo(call.toRelayA + 1, "to another address", "127.0.0.9"));
    ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "party"));
    ASSERT_TRUE(call.partyARtcp.SendTo(call.toRelayA + 1, "party's first report"));
    EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "party");
    EXPECT_EQ(call.partyBRtcp.Receive(kDeadlineMs), "party's first report");
    for (const UdpParty* from : {&stranger, &besideTheParty}) {
        ASSERT_TRUE(from->SendTo(call.toRelayA, "stranger"));
        ASSERT_TRUE(from->SendTo(call.toRelayA + 1, "stranger's report"));
    }
    // One socket's datagrams are relayed in order: the party's next one
    // arriving first means the strangers' were dropped.
    ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "party again"));
    ASSERT_TRUE(call.partyARtcp.SendTo(call.toRelayA + 1, "party's report"));
    EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "party again");
    EXPECT_EQ(call.partyBRtcp.Receive(kDeadlineMs), "party's report");
    EXPECT_FALSE(call.partyB.Pending());
    EXPECT_FALSE(call.partyBRtcp.Pending());
    ASSERT_TRUE(call.partyB.SendTo(call.toRelayB, "from B"));
    EXPECT_EQ(call.partyA.Receive(kDeadlineMs), "from B");
    call.End();
}

// A party whose SDP names an address it does not send from (behind address
// translation): the first sender to the address the party was told takes its
// place, and nobody after it.
TEST(RtpRelay, APartyBehindAddressTranslationIsTakenFromItsFirstDatagram) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    RelayedCall call(sides);
    call.Offer("", "192.0.2.10");
    call.Answer();
    UdpParty translated, later("127.0.0.5");
    ASSERT_TRUE(later.SendTo(call.toRelayA, "to another address", "127.0.0.9"));
    ASSERT_TRUE(translated.SendTo(call.toRelayA, "first"));
    EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "first");
    ASSERT_TRUE(later.SendTo(call.toRelayA, "second sender"));
    ASSERT_TRUE(translated.SendTo(call.toRelayA, "first again"));
    EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "first again");
    EXPECT_FALSE(call.partyB.Pending());
    call.End();
}

// A stranger who knows the relay port sprays it before the party's first
// datagram, between the party's datagrams and after the party has fallen
// silent: the party's SDP names where it sends from, so the stranger is
// never heard, and the party always is.
TEST(RtpRelay, AStrangerSprayingBeforeDuringAndAfterThePartysFirstDatagramIsNeverHeard) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    RelayedCall call(sides);
    call.Offer();
    call.Answer();
    UdpParty stranger("127.0.0.5");
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(stranger.SendTo(call.toRelayA, "stranger before"));
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "party " + std::to_string(i)));
        ASSERT_TRUE(stranger.SendTo(call.toRelayA, "stranger during"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * SourceLatch::kFollowAfterMs));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(stranger.SendTo(call.toRelayA, "stranger after"));
    ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "party last"));
    std::vector<std::string> heard;
    while (heard.empty() || heard.back() != "party last") {
        std::string got = call.partyB.Receive(kDeadlineMs);
        if (got.empty()) break;
        heard.push_back(got);
    }
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "party last");
    EXPECT_EQ(heard.size(), 31u);
    for (const std::string& text : heard) EXPECT_EQ(text.rfind("party", 0), 0u) << text;
    call.End();
}

// A party whose source port changes in the middle of the call (address
// translation that rebinds, a restarted socket) is heard again from its new
// port within a second of its old one falling silent: behind address
// translation (its SDP names an address it does not send from) and where its
// SDP names where it sends from.
TEST(RtpRelay, APartyWhoseSourcePortChangesIsHeardAgainWithinASecond) {
    for (const char* sdpHost : {"192.0.2.10", "127.0.0.1"}) {
        SCOPED_TRACE(sdpHost);
        LinkedSides sides;
        ASSERT_TRUE(sides.connected);
        RelayedCall call(sides);
        call.Offer("", sdpHost);
        call.Answer();
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "old port"));
            ASSERT_EQ(call.partyB.Receive(kDeadlineMs), "old port");
        }
        UdpParty rebound;
        const auto start = std::chrono::steady_clock::now();
        std::string got;
        while (got != "new port" && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            ASSERT_TRUE(rebound.SendTo(call.toRelayA, "new port"));
            got = call.partyB.Receive(20);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(got, "new port");
        EXPECT_LT(took, std::chrono::seconds(1));
        // The new port is the party's source now; the old one is not heard
        // beside it (where the old one was its SDP's own port, that would
        // take it back).
        if (std::string(sdpHost) != "127.0.0.1") {
            ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "old port again"));
            ASSERT_TRUE(rebound.SendTo(call.toRelayA, "new port again"));
            while (got == "new port") got = call.partyB.Receive(kDeadlineMs);
            EXPECT_EQ(got, "new port again");
        }
        call.End();
    }
}

// Parties that vanish without a BYE: once the call's media has carried
// nothing either way for the idle limit, the relay ends the session on both
// services and its ports go back to the pool. A held call, and a call whose
// audio flows one way only, keep theirs.
TEST(RtpRelay, SilentCallsGiveTheirPortsBackWhileHeldAndOneWayCallsKeepThem) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    sides.a.idleLimitMs = sides.b.idleLimitMs = 1000;
    RelayedCall vanished(sides), held(sides), oneWay(sides);
    vanished.Offer();
    vanished.Answer();
    held.Offer("sendonly");
    held.Answer("recvonly");
    oneWay.Offer();
    oneWay.Answer();
    ASSERT_EQ(sides.a.pool.usedPairs(), 3);
    ASSERT_EQ(sides.b.pool.usedPairs(), 3);

    const auto start = std::chrono::steady_clock::now();
    while (!(vanished.a->idledOut() && vanished.b->idledOut()) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        ASSERT_TRUE(oneWay.partyB.SendTo(oneWay.toRelayB, "one way"));
        EXPECT_EQ(oneWay.partyA.Receive(kDeadlineMs), "one way");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(vanished.a->idledOut());
    EXPECT_TRUE(vanished.b->idledOut());
    EXPECT_EQ(vanished.a->openSocketCount(), 0u);
    EXPECT_EQ(vanished.b->openSocketCount(), 0u);
    for (RelayedCall* kept : {&held, &oneWay}) {
        EXPECT_FALSE(kept->a->idledOut());
        EXPECT_EQ(kept->a->openSocketCount(), 2u);
        EXPECT_EQ(kept->b->openSocketCount(), 2u);
    }
    EXPECT_EQ(sides.a.pool.usedPairs(), 2);
    EXPECT_EQ(sides.b.pool.usedPairs(), 2);
    ASSERT_TRUE(held.partyA.SendTo(held.toRelayA, "held, still relayed"));
    EXPECT_EQ(held.partyB.Receive(kDeadlineMs), "held, still relayed");
    for (RelayedCall* call : {&vanished, &held, &oneWay}) call->End();
}

// Offers that no answer follows (the INVITE was lost with its tunnel, or the
// callee never answers): once an offer has waited the idle limit, the relay
// ends its session on both services and its ports go back to the pool. An
// offer whose callee is alerted waits longer: answered after a ring past the
// limit, its call relays as any other.
TEST(RtpRelay, AnOfferNobodyAnswersGivesItsPortsBackWhileARingingOneIsAnsweredLate) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    sides.a.idleLimitMs = sides.b.idleLimitMs = 1000;
    RelayedCall unanswered(sides), ringing(sides);
    unanswered.Offer();
    ringing.Offer();
    ringing.a->offerRinging();
    ringing.b->offerRinging();
    ASSERT_EQ(sides.a.pool.usedPairs(), 2);
    ASSERT_EQ(sides.b.pool.usedPairs(), 2);

    const auto start = std::chrono::steady_clock::now();
    while (!(unanswered.a->idledOut() && unanswered.b->idledOut()) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(unanswered.a->idledOut());
    EXPECT_TRUE(unanswered.b->idledOut());
    EXPECT_EQ(unanswered.a->openSocketCount(), 0u);
    EXPECT_EQ(unanswered.b->openSocketCount(), 0u);
    EXPECT_EQ(sides.a.pool.usedPairs(), 1);
    EXPECT_EQ(sides.b.pool.usedPairs(), 1);

    // The ringing call, past twice the limit by now, is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(ringing.a->idledOut());
    EXPECT_EQ(ringing.b->openSocketCount(), 2u);
    ringing.Answer();
    ASSERT_TRUE(ringing.partyA.SendTo(ringing.toRelayA, "answered late"));
    EXPECT_EQ(ringing.partyB.Receive(kDeadlineMs), "answered late");
    ASSERT_TRUE(ringing.partyB.SendTo(ringing.toRelayB, "and back"));
    EXPECT_EQ(ringing.partyA.Receive(kDeadlineMs), "and back");
    for (RelayedCall* call : {&unanswered, &ringing}) call->End();
}

TEST(RtpRelay, AnotherTunnelCannotReachACallByNamingItsKey) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    RelayedCall call(sides);
    call.Offer();
    call.Answer();

    // A second tunnel into side B, as another bridge's peer would have, with
    // a call of its own there.
    tunneltest::LoopbackListener listener;
    auto intruder = TunnelImpl::create("127.0.0.1", listener.port(), "Other", 9);
    ASSERT_TRUE(intruder->Connect());
    sockaddr_in peer{};
    auto intruded = TunnelImpl::createInbound(ConnectionImpl::accept(listener.fd(), peer), "Other", 9, false);
    intruded->registerHandler(wire::kTagRtp, &sides.b.handler);
    TunnelImpl::startReading(intruded);
    RTPSessionImpl* own = sides.b.NewSession(TunnelHolder(intruded.Get()));
    UdpParty ownParty, ownFar;
    std::string offer = AudioSdp(ownFar.port(), ownFar.port() + 1);
    own->setTunnelSdp("127.0.0.1", offer, true);
    std::string answer = AudioSdp(ownParty.port(), ownParty.port() + 1);
    own->setLocalSdp("127.0.0.1", answer, false);

    auto frame = [](const std::string& key, const std::string& text) {
        auto bytes = wire::EncodeRtpPayload(key, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return PacketHolder(new tunneltest::BytesPacket(*bytes));
    };
    ASSERT_TRUE(intruder->send(frame("127.0.0.1:" + std::to_string(call.partyB.port()), "injected")));
    ASSERT_TRUE(intruder->send(frame("127.0.0.1:" + std::to_string(ownParty.port()), "own call")));
    // One reader handles the tunnel's frames in order: once the second has
    // arrived, the first has been dealt with.
    EXPECT_EQ(ownParty.Receive(kDeadlineMs), "own call");
    EXPECT_FALSE(call.partyB.Pending());

    call.End();
    own->endOfSession();
    intruder->disconnect();
    intruded->disconnect();
}

// The bridges reconnect: new tunnels of the same peer bridge take over the
// links of the old ones, which end. The call's audio goes on through them.
TEST(RtpRelay, ACallGoesOnThroughTheNewTunnelsOfTheSameBridges) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    RelayedCall call(sides);
    call.Offer();
    call.Answer();
    ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "before"));
    ASSERT_EQ(call.partyB.Receive(kDeadlineMs), "before");

    auto outbound = TunnelImpl::create("127.0.0.1", sides.listener.port(), "Office", 7);
    outbound->setLink(sides.outbound->link());
    ASSERT_TRUE(outbound->Connect());
    sockaddr_in peer{};
    auto inbound = TunnelImpl::createInbound(ConnectionImpl::accept(sides.listener.fd(), peer), "Office", 7, false);
    inbound->setLink(sides.inbound->link());
    outbound->registerHandler(wire::kTagRtp, &sides.a.handler);
    inbound->registerHandler(wire::kTagRtp, &sides.b.handler);
    TunnelImpl::startReading(inbound);
    sides.outbound->disconnect();
    sides.inbound->disconnect();
    EXPECT_FALSE(sides.outbound->link()->connection().IsEmpty()) << "the link holds the new connection";

    ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "after A"));
    EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "after A");
    ASSERT_TRUE(call.partyB.SendTo(call.toRelayB, "after B"));
    EXPECT_EQ(call.partyA.Receive(kDeadlineMs), "after B");
    call.End();
    outbound->disconnect();
    inbound->disconnect();
}

// As many calls as the pool has pairs: the next offer fails as a whole,
// holding nothing, while the calls that are up go on; a call that ends makes
// room for the next one.
TEST(RtpRelay, AnOfferBeyondThePoolFailsCleanlyAndTheOtherCallsGoOn) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    std::vector<std::unique_ptr<RelayedCall>> calls;
    UdpParty extraParty;
    RTPSessionImpl* extra = sides.a.NewSession(TunnelHolder(sides.outbound.Get()));
    auto offerExtra = [&] {
        std::string offer = AudioSdp(extraParty.port(), extraParty.port() + 1);
        extra->setLocalSdp("127.0.0.1", offer, true);
        return !extra->offerFailed();
    };
    while (calls.size() < kSidePorts) {
        calls.push_back(std::make_unique<RelayedCall>(sides));
        calls.back()->Offer();
        if (calls.back()->a->offerFailed()) break;
        calls.back()->Answer();
    }
    ASSERT_TRUE(calls.back()->a->offerFailed()) << "the pool never ran out";
    EXPECT_GE(calls.size(), kSidePorts / 2 - 20);  // a few pairs of the range may be taken by others
    EXPECT_EQ(calls.back()->a->openSocketCount(), 0u);
    EXPECT_FALSE(offerExtra());
    EXPECT_EQ(extra->openSocketCount(), 0u);

    for (RelayedCall* call : {calls.front().get(), calls[calls.size() - 2].get()}) {
        ASSERT_TRUE(call->partyA.SendTo(call->toRelayA, "still up"));
        EXPECT_EQ(call->partyB.Receive(kDeadlineMs), "still up");
        ASSERT_TRUE(call->partyB.SendTo(call->toRelayB, "both ways"));
        EXPECT_EQ(call->partyA.Receive(kDeadlineMs), "both ways");
    }
    calls.front()->End();
    EXPECT_TRUE(offerExtra());
    EXPECT_EQ(extra->openSocketCount(), 2u);
    for (auto& call : calls) call->End();
    extra->endOfSession();
}

// Ten short calls to the same far media address and port, some overlapping
// the next (a new call takes the address before the old one has ended), some
// ended from the far side first; their sockets, descriptors, pairs and keys
// are reused by the calls after them. The eleventh call to that address
// still carries every packet both ways.
TEST(RtpRelay, ShortCallsToTheSameFarAddressLeaveTheNextCallItsMedia) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    UdpParty far, farRtcp;  // the one far party every call goes to
    struct Call {
        RTPSessionImpl* a;
        RTPSessionImpl* b;
        std::unique_ptr<UdpParty> party = std::make_unique<UdpParty>();
        int toRelayA = 0, toRelayB = 0;
    };
    auto start = [&] {
        Call call{sides.a.NewSession(TunnelHolder(sides.outbound.Get())),
                  sides.b.NewSession(TunnelHolder(sides.inbound.Get()))};
        std::string offer = AudioSdp(call.party->port(), call.party->port() + 1);
        call.a->setLocalSdp("127.0.0.1", offer, true);
        call.b->setTunnelSdp("127.0.0.1", offer, true);
        call.toRelayB = MediaPort(offer);
        std::string answer = AudioSdp(far.port(), farRtcp.port());
        call.b->setLocalSdp("127.0.0.1", answer, false);
        call.a->setTunnelSdp("127.0.0.1", answer, false);
        call.toRelayA = MediaPort(answer);
        return call;
    };
    auto end = [](Call& call, bool farFirst) {
        (farFirst ? call.b : call.a)->endOfSession();
        (farFirst ? call.a : call.b)->endOfSession();
    };
    auto roundTrip = [&](Call& call, const std::string& text) {
        if (!call.party->SendTo(call.toRelayA, text) || far.Receive(kDeadlineMs) != text) return false;
        return far.SendTo(call.toRelayB, text) && call.party->Receive(kDeadlineMs) == text;
    };

    Call previous = start();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        if (i % 3 == 0) {
            Call next = start();  // overlaps the previous one
            end(previous, i % 2 == 0);
            previous = std::move(next);
        } else {
            EXPECT_TRUE(roundTrip(previous, "short " + std::to_string(i)));
            end(previous, i % 2 == 0);
            previous = start();
        }
    }
    size_t echoed = 0;
    for (int i = 0; i < 500; ++i) echoed += roundTrip(previous, "packet " + std::to_string(i)) ? 1 : 0;
    EXPECT_EQ(echoed, 500u);
    end(previous, false);
    EXPECT_EQ(sides.a.handler.keyCount(), 0u);
    EXPECT_EQ(sides.b.handler.keyCount(), 0u);
    EXPECT_EQ(sides.a.handler.socketCount(), 0u);
    EXPECT_EQ(sides.b.handler.socketCount(), 0u);
}

TEST(RtpRelay, ReOfferMovesTheCallToNewPortsOnceAnswered) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    RelayedCall call(sides);
    call.Offer();
    call.Answer();
    const int oldA = call.toRelayA;
    EXPECT_EQ(sides.a.pool.usedPairs(), 1);

    std::string reoffer = AudioSdp(call.partyA.port(), call.partyARtcp.port());
    call.a->setLocalSdp("127.0.0.1", reoffer, true);
    EXPECT_EQ(sides.a.pool.usedPairs(), 2);
    // Until the answer, the old ports still carry the call.
    ASSERT_TRUE(call.partyA.SendTo(oldA, "before the answer"));
    EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "before the answer");

    std::string answer = AudioSdp(call.partyB.port(), call.partyBRtcp.port());
    call.a->setTunnelSdp("127.0.0.1", answer, false);
    const int newA = MediaPort(answer);
    EXPECT_NE(newA, oldA);
    EXPECT_EQ(sides.a.pool.usedPairs(), 1);  // the old pair is free again
    ASSERT_TRUE(call.partyA.SendTo(newA, "after the answer"));
    EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "after the answer");

    // A refused re-offer closes only what it opened.
    std::string refused = AudioSdp(call.partyA.port(), call.partyARtcp.port());
    call.a->setLocalSdp("127.0.0.1", refused, true);
    call.a->releaseMedia();
    EXPECT_EQ(sides.a.pool.usedPairs(), 1);
    ASSERT_TRUE(call.partyA.SendTo(newA, "still flowing"));
    EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "still flowing");
    call.End();
}

TEST(RtpRelay, EndedCallsGiveBackEverySocketPortAndKey) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    UdpParty probe;  // keeps the descriptor count steady around the call
    const size_t descriptors = OpenDescriptors();
    {
        RelayedCall call(sides);
        call.Offer();
        call.Answer();
        ASSERT_TRUE(call.partyA.SendTo(call.toRelayA, "x"));
        EXPECT_EQ(call.partyB.Receive(kDeadlineMs), "x");
        EXPECT_EQ(sides.a.handler.socketCount(), 2u);
        EXPECT_EQ(sides.b.handler.keyCount(), 2u);
        call.End();
        // A second call's offer that is never answered.
        RelayedCall unanswered(sides);
        unanswered.Offer();
        unanswered.a->releaseMedia();
        unanswered.b->endOfSession();
    }
    for (RelaySide* side : {&sides.a, &sides.b}) {
        EXPECT_EQ(side->pool.usedPairs(), 0);
        EXPECT_EQ(side->handler.socketCount(), 0u);
        EXPECT_EQ(side->handler.keyCount(), 0u);
        side->sessions.clear();
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(RtpRelay, ServesFarMoreThanThirtyTwoStreamsAtOnce) {
    LinkedSides sides;
    ASSERT_TRUE(sides.connected);
    std::vector<std::unique_ptr<RelayedCall>> calls;
    for (int i = 0; i < 40; ++i) {
        calls.push_back(std::make_unique<RelayedCall>(sides));
        calls.back()->Offer();
        calls.back()->Answer();
    }
    EXPECT_EQ(sides.a.handler.socketCount(), 80u);
    for (auto& call : calls) ASSERT_TRUE(call->partyA.SendTo(call->toRelayA, "to B " + std::to_string(call->partyB.port())));
    for (auto& call : calls) ASSERT_TRUE(call->partyB.SendTo(call->toRelayB, "to A " + std::to_string(call->partyA.port())));
    for (auto& call : calls) {
        EXPECT_EQ(call->partyB.Receive(kDeadlineMs), "to B " + std::to_string(call->partyB.port()));
        EXPECT_EQ(call->partyA.Receive(kDeadlineMs), "to A " + std::to_string(call->partyA.port()));
    }
    for (auto& call : calls) call->End();
}

TEST(RtpRelay, SdpForTheLocalPartyNamesTheRelay) {
    struct Case {
        const char* name;
        std::string sdp;
        std::vector<std::string> keys;
        size_t sockets;
        std::vector<const char*> present;  // in the rewritten SDP; "m=audio P" stands for the relay port
        std::vector<const char*> absent;
    };
    const std::string head = "v=0\r\no=- 1 1 IN IP4 10.1.1.1\r\ns=-\r\nc=IN IP4 10.1.1.1\r\nt=0 0\r\n";
    const Case cases[] = {
        {"one audio line", head + "m=audio 49170 RTP/AVP 0\r\n", {"10.1.1.1:49170", "10.1.1.1:49171"}, 2,
         {"c=IN IP4 192.0.2.7\r\n", "m=audio P RTP/AVP 0"}, {"10.1.1.1\r\nt="}},
        {"rtcp attribute", head + "m=audio 49170 RTP/AVP 0\r\na=rtcp:53000 IN IP4 10.1.1.1\r\n",
         {"10.1.1.1:49170", "10.1.1.1:53000"}, 2, {"m=audio P"}, {"a=rtcp"}},
        {"line with its own address", head + "m=audio 49170 RTP/AVP 0\r\nc=IN IP4 10.2.2.2\r\n",
         {"10.2.2.2:49170", "10.2.2.2:49171"}, 2, {"m=audio P"}, {"10.2.2.2"}},
        {"not RTP/AVP: no RTCP", head + "m=audio 49170 RTP/SAVP 0\r\n", {"10.1.1.1:49170"}, 1, {"m=audio P RTP/SAVP"}, {}},
        {"a run of ports: the first is relayed, the count goes", head + "m=audio 49170/2 RTP/AVP 0\r\n",
         {"10.1.1.1:49170", "10.1.1.1:49171"}, 2, {"m=audio P RTP/AVP 0\r\n"}, {"/2"}},
        {"other lines as they came, LF line ends", "v=0\no=- 1 1 IN IP4 10.1.1.1\ns=-\nc=IN IP4 10.1.1.1\nb=AS:\n"
         "m=audio 49170 RTP/AVP 18\na=rtpmap:18 G729\n", {"10.1.1.1:49170", "10.1.1.1:49171"}, 2,
         {"o=- 1 1 IN IP4 10.1.1.1\ns=-\nc=IN IP4 192.0.2.7\nb=AS:\nm=audio P RTP/AVP 18\na=rtpmap:18 G729\n"}, {"\r"}},
        {"refused line stays refused", head + "m=video 0 RTP/AVP 31\r\nm=audio 49170 RTP/AVP 0\r\n",
         {"10.1.1.1:0", "10.1.1.1:1", "10.1.1.1:49170", "10.1.1.1:49171"}, 2, {"m=video 0 ", "m=audio P"}, {}},
    };
    RelaySide side;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = SdpDocument::parse(c.sdp);
        ASSERT_TRUE(document);
        std::vector<std::string> keys;
        collectMediaAddresses(*document, keys);
        EXPECT_EQ(keys, c.keys);

        RTPSessionImpl* session = side.NewSession({});
        std::string sdp = c.sdp;
        session->setTunnelSdp("192.0.2.7", sdp, true);
        EXPECT_EQ(session->openSocketCount(), c.sockets);
        const int port = MediaPort(sdp.substr(sdp.rfind("m=audio")));
        EXPECT_EQ(port % 2, 0);
        EXPECT_GE(port, side.first);
        for (std::string text : c.present) {
            if (auto at = text.find("m=audio P"); at != std::string::npos) text.replace(at + 8, 1, std::to_string(port));
            EXPECT_THAT(sdp, HasSubstr(text));
        }
        for (const char* text : c.absent) EXPECT_THAT(sdp, Not(HasSubstr(text)));
        session->endOfSession();
    }
    EXPECT_EQ(side.pool.usedPairs(), 0);
}

// Only what may place media and cannot be read with certainty is refused:
// a line that reads as c= or m= once blanks, letter case, NUL bytes or a
// byte-order mark are set aside, UTF-16, lines run into one. What places no
// media is read past and printed back byte for byte.
TEST(RtpRelay, DescriptionsAreRefusedOnlyForWhatMayPlaceMedia) {
    const std::string head = "v=0\r\no=- 1 1 IN IP4 10.1.1.1\r\ns=-\r\nc=IN IP4 10.1.1.1\r\nt=0 0\r\n";
    const std::string audio = "m=audio 49170 RTP/AVP 0\r\n";
    std::string utf16;
    for (char c : head + audio) utf16 += std::string{c, '\0'};
    struct Case {
        const char* name;
        std::string sdp;
        bool readable;
    };
    const Case cases[] = {
        {"a trailing NUL", head + audio + std::string(1, '\0'), true},
        {"NUL and Ctrl-Z after a last line without its end",
         head + "m=audio 49170 RTP/AVP 0" + std::string("\0\x1A\0", 3), true},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + head + audio, true},
        {"blanks around an attribute's '='", head + audio + "a = sendrecv\r\n", true},
        {"a line of free text", head + "Call from reception\r\n" + audio, true},
        {"a NUL inside an attribute", head + audio + std::string("a=x\0y\r\n", 7), true},
        {"blanks around a media line's '='", head + "m = audio 49170 RTP/AVP 0\r\n", false},
        {"an upper-case M=", head + "M=audio 49170 RTP/AVP 0\r\n", false},
        {"an upper-case C=", "v=0\r\nC=IN IP4 10.1.1.1\r\n" + audio, false},
        {"a NUL between a media line's type and '='", head + std::string("m\0=audio 49170 RTP/AVP 0\r\n", 26), false},
        {"UTF-16 with its byte-order mark", "\xFF\xFE" + utf16, false},
        {"UTF-16 without one", utf16, false},
        {"all on one line, in upper case", "v=0 o=- 1 1 IN IP4 10.1.1.1 s=- M=audio 49170 RTP/AVP 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto document = SdpDocument::parse(c.sdp, &error);
        EXPECT_EQ(document != nullptr, c.readable) << error;
        if (!document) continue;
        EXPECT_EQ(document->print(), c.sdp);
        EXPECT_EQ(document->mediaCount(), 1u);
        if (document->mediaCount() != 1) continue;
        EXPECT_EQ(document->media(0).port, 49170u);
        document->setMediaPort(0, 10000);
        EXPECT_NE(document->print().find("m=audio 10000 RTP/AVP 0"), std::string::npos);
    }
}

TEST(RtpRelay, LocalOfferOpensSocketsEvenForRefusedLinesAndLeavesTheSdpAlone) {
    RelaySide side;
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=video 0 RTP/AVP 31\r\nm=audio 4000 RTP/AVP 0\r\n";
    std::string offered = sdp;
    RTPSessionImpl* session = side.NewSession({});
    session->setLocalSdp("192.0.2.7", offered, true);
    EXPECT_EQ(offered, sdp);
    EXPECT_EQ(session->openSocketCount(), 4u);
    EXPECT_EQ(side.pool.usedPairs(), 2);
    session->endOfSession();
    EXPECT_EQ(side.pool.usedPairs(), 0);
}
