// The console driver against a peer written by hand on a loopback socket,
// which is also its registrar: offers and answers no sound peer sends,
// transfers never asked for, and a BYE left unanswered at exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "../sip/SipTestPeers.h"
#include "ConsoleDriver.h"
#include "E2eFixture.h"
#include "SipWire.h"
#include "platform/UdpSocket.h"

namespace e2e {
namespace {

constexpr const char* kPcmu = "m=audio %PORT% RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";

// An SDP body; %PORT% in media becomes mediaPort.
std::string Sdp(const std::string& connection, const std::string& media, int mediaPort = 40000) {
    std::string m = media;
    size_t at = m.find("%PORT%");
    if (at != std::string::npos) m.replace(at, 6, std::to_string(mediaPort));
    return "v=0\no=peer 1 1 IN IP4 127.0.0.1\ns=-\n" + (connection.empty() ? "" : "c=" + connection + "\n") +
           "t=0 0\n" + m;
}

// One dialog as the hand-written peer sees it.
struct Dialog {
    std::string callId;
    std::string ourTag;
    std::string theirTag;
    std::string theirUri;  // where in-dialog requests go
    int cseq = 1;
};

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override { dir_ = siptest::MakeTempDir(); }
    void TearDown() override {
        if (driver_) driver_->Quit();
        if (!HasFailure() && !dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // A driver whose domain is this peer, registered with it.
    void StartRegistered(const std::vector<std::string>& extra = {}, int rtpPorts = 20) {
        for (int attempt = 1;; ++attempt) {
            sipPort_ = siptest::FreePort();
            int rtp = testsupport::FreeUdpPortRun(rtpPorts);
            ASSERT_TRUE(sipPort_ > 0 && rtp > 0) << "no free ports";
            std::vector<std::string> options{"--user", "alice", "--domain", "127.0.0.1:" + std::to_string(wire_.Port()),
                                             "--sip-port", std::to_string(sipPort_), "--rtp-ports",
                                             std::to_string(rtp) + "-" + std::to_string(rtp + rtpPorts - 1),
                                             "--codecs", "PCMU", "--output", dir_ + "/alice.wav"};
            options.insert(options.end(), extra.begin(), extra.end());
            driver_ = std::make_unique<ConsoleDriver>();
            if (driver_->Start(options, dir_ + "/alice.err")) break;
            ASSERT_LT(attempt, 3) << "driver did not start\n" << driver_->Transcript();
        }
        driver_->Send("register");
        auto reg = wire_.WaitRequest("REGISTER");
        ASSERT_TRUE(reg) << driver_->Transcript();
        wire_.SendTo(sipPort_, "SIP/2.0 200 OK\nVia: " + reg->Header("Via") + "\nFrom: " + reg->Header("From") +
                                   "\nTo: " + reg->Header("To") + ";tag=registrar\nCall-ID: " + reg->Header("Call-ID") +
                                   "\nCSeq: " + reg->Header("CSeq") + "\nContact: " + reg->Header("Contact") +
                                   ";expires=60\nContent-Length: 0\n\n");
        ASSERT_TRUE(driver_->WaitFor("registered")) << driver_->Transcript();
    }

    std::string Via(const Dialog& d, const std::string& method) const {
        return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(wire_.Port()) + ";branch=z9hG4bK-" + d.callId + "-" +
               method + std::to_string(d.cseq) + ";rport\n";
    }
    std::string PeerUri() const { return "sip:peer@127.0.0.1:" + std::to_string(wire_.Port()); }
    std::string AliceUri() const { return "sip:alice@127.0.0.1:" + std::to_string(sipPort_); }

    // The peer calls alice with this body; true once alice rings.
    bool Invite(Dialog& d, const std::string& callId, const std::string& body) {
        d.callId = callId;
        d.ourTag = "peer-" + callId;
        wire_.SendTo(sipPort_, "INVITE " + AliceUri() + " SIP/2.0\n" + Via(d, "INVITE") + "Max-Forwards: 70\n" +
                                   "From: \"Peer\" <" + PeerUri() + ">;tag=" + d.ourTag + "\nTo: <" + AliceUri() +
                                   ">\nCall-ID: " + callId + "\nCSeq: 1 INVITE\nContact: <" + PeerUri() +
                                   ">\nContent-Type: application/sdp\nContent-Length: ?\n\n" + body);
        auto ringing = wire_.WaitResponse(180, callId);
        if (!ringing) return false;
        d.theirTag = SipText::Tag(ringing->Header("To"));
        d.theirUri = SipText::Uri(ringing->Header("Contact"));
        return true;
    }

    // ACK of a final response: a 2xx gets its own transaction, any other the INVITE's.
    void Ack(const Dialog& d, bool success) {
        Dialog invite = d;
        invite.cseq = 1;
        std::string target = success && !d.theirUri.empty() ? d.theirUri : AliceUri();
        wire_.SendTo(sipPort_, "ACK " + target + " SIP/2.0\n" + Via(invite, success ? "ACK" : "INVITE") +
                                   "Max-Forwards: 70\nFrom: \"Peer\" <" + PeerUri() + ">;tag=" + d.ourTag + "\nTo: <" +
                                   AliceUri() + ">;tag=" + d.theirTag + "\nCall-ID: " + d.callId +
                                   "\nCSeq: 1 ACK\nContent-Length: 0\n\n");
    }

    // An in-dialog request; the answer of the given status, if it comes.
    std::optional<SipText> Request(Dialog& d, const std::string& method, int expect, const std::string& extra = "",
                                   const std::string& body = "") {
        ++d.cseq;
        wire_.SendTo(sipPort_, method + " " + d.theirUri + " SIP/2.0\n" + Via(d, method) + "Max-Forwards: 70\n" +
                                   "From: \"Peer\" <" + PeerUri() + ">;tag=" + d.ourTag + "\nTo: <" + AliceUri() +
                                   ">;tag=" + d.theirTag + "\nCall-ID: " + d.callId + "\nCSeq: " +
                                   std::to_string(d.cseq) + " " + method + "\nContact: <" + PeerUri() + ">\n" + extra +
                                   "Content-Length: ?\n\n" + body);
        return wire_.Wait([&](const SipText& m) {
            return m.IsResponse(expect) && m.Header("Call-ID") == d.callId &&
                   m.Header("CSeq") == std::to_string(d.cseq) + " " + method;
        });
    }

    // The peer calls with a plain PCMU offer, alice accepts, the peer ACKs.
    void Establish(Dialog& d, const std::string& callId, const std::string& direction = "") {
        ASSERT_TRUE(Invite(d, callId, Sdp("IN IP4 127.0.0.1", kPcmu) + (direction.empty() ? "" : "a=" + direction + "\n")))
            << driver_->Transcript();
        ASSERT_TRUE(driver_->WaitFor("ringing")) << driver_->Transcript();
        driver_->Send("accept");
        ASSERT_TRUE(driver_->WaitFor("ok accept")) << driver_->Transcript();
        ASSERT_TRUE(wire_.WaitResponse(200, callId)) << driver_->Transcript();
        Ack(d, true);
        ASSERT_TRUE(driver_->WaitFor("established")) << driver_->Transcript();
    }

    std::string dir_;
    SipWire wire_;
    int sipPort_ = 0;
    std::unique_ptr<ConsoleDriver> driver_;
};

// ---- offers that cannot be answered ---------------------------------------------

// A plain PCMU offer, gzip-compressed.
const char kGzippedOffer[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\xb3\x35\xe0\xe5\xca\xb7\x2d\x48\x4d\x2d\x52\x30\x04\x42\x4f\x3f\x05\xcf\x00\x13\x05\x43\x23\x73\x3d\x03\x20\x34\xe4\xe5\x2a\xb6\xd5\xe5\xe5\x4a\xb6\xc5\x94\x28\xb1\x35\x50\x00\x6a\xce\xb5\x4d\x2c\x4d\xc9\xcc\x57\x30\x31\x00\x02\x85\xa0\x90\x00\x7d\xc7\xb0\x00\x90\x44\xa2\x6d\x51\x49\x41\x6e\x62\x81\x95\x81\x42\x80\xb3\x6f\xa8\xbe\x05\x50\x9e\x97\x0b\x00\x8d\xe1\x58\x4c\x71\x00\x00\x00";

std::string GzippedOffer() { return std::string(kGzippedOffer, sizeof kGzippedOffer - 1); }

// An SDP in UTF-16 (little-endian): every byte of the text followed by a zero.
std::string Utf16(const std::string& text) {
    std::string out = "\xff\xfe";
    for (char c : text) out += std::string(1, c) + '\0';
    return out;
}

struct UnusableOffer {
    const char* name;
    std::string body;
    int status = 488;
    std::string headers;  // more header lines of the INVITE, each ending in \n
};

void PrintTo(const UnusableOffer& c, std::ostream* out) { *out << c.name; }

UnusableOffer Offer(const char* name, std::string body, int status = 488, std::string headers = "") {
    return UnusableOffer{name, std::move(body), status, std::move(headers)};
}

class UnusableOffers : public HostilePeer, public ::testing::WithParamInterface<UnusableOffer> {};

// Refused at once, before anything rings: no 180 goes to the caller and the
// user never hears of the call, instead of a call that rings and can only
// fail when it is picked up. A body in an encoding the phone does not take
// is refused with 415, saying what it takes.
TEST_P(UnusableOffers, AreRefusedBeforeAnythingRings) {
    StartRegistered();
    if (HasFatalFailure()) return;
    Dialog d;
    d.callId = "unusable";
    d.ourTag = "peer-unusable";
    wire_.SendTo(sipPort_, "INVITE " + AliceUri() + " SIP/2.0\n" + Via(d, "INVITE") + "Max-Forwards: 70\n" +
                               "From: \"Peer\" <" + PeerUri() + ">;tag=" + d.ourTag + "\nTo: <" + AliceUri() +
                               ">\nCall-ID: unusable\nCSeq: 1 INVITE\nContact: <" + PeerUri() + ">\n" +
                               GetParam().headers + "Content-Type: application/sdp\nContent-Length: ?\n\n" +
                               GetParam().body);
    auto refused = wire_.WaitResponse(GetParam().status, "unusable");
    ASSERT_TRUE(refused) << driver_->Transcript();
    if (GetParam().status == 415) {
        EXPECT_EQ(refused->Header("Accept-Encoding"), "identity");
    }
    d.theirTag = SipText::Tag(refused->Header("To"));
    Ack(d, false);
    EXPECT_FALSE(wire_.WaitResponse(180, "unusable", 500)) << "it rang";
    EXPECT_FALSE(wire_.WaitResponse(200, "unusable", 0)) << "answered after all";
    EXPECT_EQ(driver_->Count("newcall"), 0) << driver_->Transcript();
    EXPECT_EQ(driver_->Count("ringing"), 0) << driver_->Transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Offers, UnusableOffers,
    ::testing::Values(Offer("Ipv6Address", Sdp("IN IP6 ::1", kPcmu)),
                      Offer("GarbageAddress", Sdp("IN IP4 %%no*such(host", kPcmu)),
                      Offer("NoConnectionAddress", Sdp("", kPcmu)),
                      Offer("NoMediaLine", Sdp("IN IP4 127.0.0.1", "")),
                      Offer("NotSdpAtAll", "this is no session description\n"),
                      Offer("OnlyLineEnds", "\n\n\n"),
                      Offer("Utf16", Utf16(Sdp("IN IP4 127.0.0.1", kPcmu))),
                      Offer("GzipWithoutItsEncoding", GzippedOffer()),
                      Offer("Gzip", GzippedOffer(), 415, "Content-Encoding: gzip\n"),
                      Offer("OnlyUnknownCodecs",
                            Sdp("IN IP4 127.0.0.1",
                                "m=audio %PORT% RTP/AVP 96 97\na=rtpmap:96 opus/48000/2\na=rtpmap:97 speex/16000\n")),
                      Offer("OnlyVideo", Sdp("IN IP4 127.0.0.1", "m=video %PORT% RTP/AVP 96\na=rtpmap:96 H264/90000\n"))),
    [](const ::testing::TestParamInfo<UnusableOffer>& info) { return std::string(info.param.name); });

// With the only port pair held by a ringing call, a second call cannot be
// answered for want of a local resource: 503, with a time to try again.
TEST_F(HostilePeer, NoFreePortPairRefusesTheCallWith503AndRetryAfter) {
    StartRegistered({}, 2);
    if (HasFatalFailure()) return;
    Dialog first, second;
    ASSERT_TRUE(Invite(first, "holds-the-pair", Sdp("IN IP4 127.0.0.1", kPcmu))) << driver_->Transcript();
    ASSERT_TRUE(driver_->WaitFor("ringing", 1)) << driver_->Transcript();
    ASSERT_TRUE(Invite(second, "finds-none", Sdp("IN IP4 127.0.0.1", kPcmu))) << driver_->Transcript();
    ASSERT_TRUE(driver_->WaitFor("ringing", 2)) << driver_->Transcript();
    driver_->Send("accept");  // the newest call
    ASSERT_TRUE(driver_->WaitFor("error accept")) << driver_->Transcript();
    auto refused = wire_.WaitResponse(503, "finds-none");
    ASSERT_TRUE(refused) << driver_->Transcript();
    EXPECT_FALSE(refused->Header("Retry-After").empty()) << refused->text;
    Ack(second, false);
    auto failed = driver_->WaitFor("failed");
    ASSERT_TRUE(failed) << driver_->Transcript();
    EXPECT_NE(failed->find("failed 2 0 503 state=FailedServerError"), std::string::npos) << *failed;
    ASSERT_TRUE(driver_->WaitFor("ended")) << driver_->Transcript();
    EXPECT_FALSE(wire_.WaitResponse(486, "holds-the-pair", 0)) << "the first call was left alone";
}

// ---- directions -------------------------------------------------------------------

struct DirectionCase {
    const char* offered;
    const char* answered;
    bool sendsAudio;
};

void PrintTo(const DirectionCase& c, std::ostream* out) { *out << c.offered; }

class AnswerDirections : public HostilePeer, public ::testing::WithParamInterface<DirectionCase> {};

// The answer takes the one direction the offer allows, and audio goes to the
// peer only when the peer asked to receive it.
TEST_P(AnswerDirections, FollowTheOfferAndDeclinedAudioIsNotSent) {
    const DirectionCase& c = GetParam();
    StartRegistered();
    if (HasFatalFailure()) return;
    platform::UdpSocket rtp;
    ASSERT_TRUE(rtp.Open(0, 0x7F000001));
    Dialog d;
    const std::string callId = std::string("dir-") + c.offered;
    ASSERT_TRUE(Invite(d, callId, Sdp("IN IP4 127.0.0.1", kPcmu, rtp.LocalPort()) + "a=" + c.offered + "\n"))
        << driver_->Transcript();
    ASSERT_TRUE(driver_->WaitFor("ringing")) << driver_->Transcript();
    driver_->Send("accept");
    auto ok = wire_.WaitResponse(200, callId);
    ASSERT_TRUE(ok) << driver_->Transcript();
    Ack(d, true);
    EXPECT_NE(ok->Body().find(std::string("a=") + c.answered + "\r\n"), std::string::npos) << ok->Body();
    EXPECT_NE(ok->Header("Allow").find("REFER"), std::string::npos) << "a call takes (and declines) REFER";
    ASSERT_TRUE(driver_->WaitFor("established")) << driver_->Transcript();

    // Sent audio shows up well within this; none may come when declined.
    char buffer[512];
    platform::Ipv4Endpoint from;
    bool heard = false;
    for (int waited = 0; waited < (c.sendsAudio ? 10000 : 1500) && !heard; waited += 20) {
        heard = rtp.ReceiveFrom(buffer, sizeof buffer, from) > 0;
        if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(heard, c.sendsAudio);
    EXPECT_TRUE(Request(d, "BYE", 200)) << driver_->Transcript();
    EXPECT_TRUE(driver_->WaitFor("ended")) << driver_->Transcript();
}

INSTANTIATE_TEST_SUITE_P(Offered, AnswerDirections,
                         ::testing::Values(DirectionCase{"sendrecv", "sendrecv", true},
                                           DirectionCase{"recvonly", "sendonly", true},
                                           DirectionCase{"sendonly", "recvonly", false},
                                           DirectionCase{"inactive", "inactive", false}),
                         [](const ::testing::TestParamInfo<DirectionCase>& info) {
                             return std::string(info.param.offered);
                         });

// ---- transfers --------------------------------------------------------------------

// Neither a REFER nor a transfer report this side never asked for moves the
// call: the REFER is declined, the NOTIFY has no subscription, and the call
// goes on until the peer ends it.
TEST_F(HostilePeer, TransferRequestsFromThePeerLeaveTheCallAlone) {
    StartRegistered();
    if (HasFatalFailure()) return;
    Dialog d;
    Establish(d, "transfer");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Request(d, "REFER", 603, "Refer-To: <sip:mallory@127.0.0.1>\nReferred-By: <" + PeerUri() + ">\n"))
        << driver_->Transcript();
    EXPECT_TRUE(Request(d, "NOTIFY", 481,
                        "Event: refer\nSubscription-State: terminated;reason=noresource\n"
                        "Content-Type: message/sipfrag;version=2.0\n",
                        "SIP/2.0 200 OK\n"))
        << driver_->Transcript();
    EXPECT_FALSE(driver_->WaitFor("ended", 1, 500)) << "the call ended\n" << driver_->Transcript();
    EXPECT_TRUE(Request(d, "BYE", 200)) << driver_->Transcript();
    auto ended = driver_->WaitFor("ended");
    ASSERT_TRUE(ended) << driver_->Transcript();
    EXPECT_EQ(TextField(*ended, "state"), "Ended") << "ended by the peer, not transferred";
    EXPECT_FALSE(wire_.Received("NOTIFY", 500)) << "a transfer was reported as accepted";
}

TEST_F(HostilePeer, ReferOutsideACallIsNotAllowed) {
    StartRegistered();
    if (HasFatalFailure()) return;
    Dialog d;
    d.callId = "lone-refer";
    d.ourTag = "peer-lone";
    wire_.SendTo(sipPort_, "REFER " + AliceUri() + " SIP/2.0\n" + Via(d, "REFER") + "Max-Forwards: 70\nFrom: <" +
                               PeerUri() + ">;tag=" + d.ourTag + "\nTo: <" + AliceUri() + ">\nCall-ID: " + d.callId +
                               "\nCSeq: 1 REFER\nContact: <" + PeerUri() +
                               ">\nRefer-To: <sip:mallory@127.0.0.1>\nContent-Length: 0\n\n");
    auto refused = wire_.WaitResponse(405, d.callId);
    ASSERT_TRUE(refused) << driver_->Transcript() << wire_.Transcript();
    EXPECT_EQ(refused->Header("Allow").find("REFER"), std::string::npos) << refused->text;
    EXPECT_FALSE(wire_.Received("NOTIFY", 1000)) << "a transfer was reported as under way";
}

// ---- answers to our offer -----------------------------------------------------------

// An answer naming no codec we offered cannot carry the call: it is hung up
// at once, the failure reported, and never reported as established.
TEST_F(HostilePeer, AnswerWithoutACommonCodecEndsTheCall) {
    StartRegistered();
    if (HasFatalFailure()) return;
    driver_->Send("call " + PeerUri());
    ASSERT_TRUE(driver_->WaitFor("ok call")) << driver_->Transcript();
    auto invite = wire_.WaitRequest("INVITE");
    ASSERT_TRUE(invite) << driver_->Transcript();
    const std::string callId = invite->Header("Call-ID");
    wire_.SendTo(sipPort_, "SIP/2.0 200 OK\nVia: " + invite->Header("Via") + "\nFrom: " + invite->Header("From") +
                               "\nTo: " + invite->Header("To") + ";tag=callee\nCall-ID: " + callId +
                               "\nCSeq: " + invite->Header("CSeq") + "\nContact: <" + PeerUri() +
                               ">\nContent-Type: application/sdp\nContent-Length: ?\n\n" +
                               Sdp("IN IP4 127.0.0.1", "m=audio %PORT% RTP/AVP 96\na=rtpmap:96 opus/48000/2\n"));
    ASSERT_TRUE(wire_.WaitRequest("ACK")) << driver_->Transcript();
    auto bye = wire_.WaitRequest("BYE");
    ASSERT_TRUE(bye) << driver_->Transcript();
    wire_.SendTo(sipPort_, "SIP/2.0 200 OK\nVia: " + bye->Header("Via") + "\nFrom: " + bye->Header("From") +
                               "\nTo: " + bye->Header("To") + "\nCall-ID: " + callId + "\nCSeq: " +
                               bye->Header("CSeq") + "\nContent-Length: 0\n\n");
    auto failed = driver_->WaitFor("failed");
    ASSERT_TRUE(failed) << driver_->Transcript();
    EXPECT_NE(failed->find("failed 1 0 488"), std::string::npos) << *failed;
    auto ended = driver_->WaitFor("ended");
    ASSERT_TRUE(ended) << driver_->Transcript();
    EXPECT_EQ(TextField(*ended, "state"), "FailedNotAcceptable");
    EXPECT_EQ(driver_->Count("established"), 0) << driver_->Transcript();
    EXPECT_FALSE(wire_.WaitRequest("BYE", 300)) << "a second BYE";
}

// ---- exit -----------------------------------------------------------------------------

// Quitting in the middle of a call whose BYE the peer never answers still
// ends the driver cleanly, every call's media released before the engine's
// process-wide objects go (AddressSanitizer reports any use after free), and
// the call's own recording is written.
TEST_F(HostilePeer, QuitWhileTheByeGoesUnansweredExitsCleanly) {
    StartRegistered();
    if (HasFatalFailure()) return;
    Dialog d;
    Establish(d, "never-answers");
    if (HasFatalFailure()) return;
    EXPECT_EQ(driver_->Quit(), 0) << driver_->Transcript();
    EXPECT_TRUE(wire_.WaitRequest("BYE", 0)) << "quitting hangs up";
    std::ifstream err(dir_ + "/alice.err");
    std::stringstream text;
    text << err.rdbuf();
    EXPECT_EQ(text.str().find("AddressSanitizer"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("runtime error"), std::string::npos) << text.str();
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/alice.wav.1"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/alice.wav"));
    driver_.reset();
}

}  // namespace
}  // namespace e2e
