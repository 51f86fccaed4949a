// Calls of our engine against sipp on loopback: each test drives one call
// through a scenario and checks the listener's trace (event and state).
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "CallTestSupport.h"

namespace calls {
namespace {

// Table rows print as their names in test listings.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    // The decltype return type lets this overload exist only for types that have a name member, so
    // gtest lists CancelCase and AutoAnswerFlow rows by their names while other types keep their
    // usual printing.
    return os << row.name;
}

// All of its setup comes from CallFixture, which supplies the line, the listeners, dir_ and the
// Server, Client, Call and WaitState helpers these tests use.
class CallFlows : public CallFixture {};

// Exact-entry linear search, for tests that pin only part of the trace rather than the whole
// sequence.
bool Contains(const Trace& trace, const std::string& e) { return std::find(trace.begin(), trace.end(), e) != trace.end(); }

// The plain outgoing case, and the reference for the others: a call that we dial and then hang up
// gives the trace dialing, established, ended 9.
TEST_F(CallFlows, OutgoingAnsweredThenHungUp) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_answer_hangup.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_FALSE(call.IsEmpty());
    ASSERT_TRUE(listener_->WaitFor("established")) << sipp.Log();
    CallInfo info = call->GetCallInfo();
    EXPECT_EQ(info.remoteUser, "callee");
    EXPECT_EQ(info.lineUser, "200");
    EXPECT_FALSE(info.incoming);
    EXPECT_TRUE(call->Hangup()) << "the BYE is on its way";
    ASSERT_TRUE(listener_->WaitFor("ended"));
    // Wait returns sipp's exit status; 0 means the scenario ran to its end, so each message we
    // sent matched what it expected.
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Events(), (Trace{"dialing 2", "established 3", "ended 9"}));
}

// The SDP of each INVITE sipp received, in order.
std::vector<std::string> InviteBodies(const std::string& messageLog) {
    // Each INVITE's body is the text from its "v=0" line up to the next "-----" separator in
    // sipp's message log.
    std::vector<std::string> bodies;
    for (size_t at = messageLog.find("\nINVITE sip:"); at != std::string::npos;
         at = messageLog.find("\nINVITE sip:", at + 1)) {
        // If an INVITE has no SDP, the next "\nv=0" lies past that INVITE's separator, so body >
        // end and nothing is taken; a later message's SDP is never counted twice.
        size_t body = messageLog.find("\nv=0", at);
        size_t end = messageLog.find("\n-----", at);
        // When no separator follows, end is npos, body < end still holds, and substr clamps the
        // huge length to the rest of the log.
        if (body != std::string::npos && body < end) bodies.push_back(messageLog.substr(body + 1, end - body - 1));
    }
    return bodies;
}

// Returns the word at zero-based index on the first line that starts with prefix, or "" if there
// is no such line. For "m=audio 4000 RTP/AVP 0", index 1 gives "4000". For "o=tevraVCE 5 7 IN IP4
// ...", index 2 gives "7".
std::string SdpField(const std::string& sdp, const std::string& prefix, int index) {
    // Searching for "\n" + prefix matches only at the start of a line. The first line of sdp has
    // no newline before it, so it can never match.
    size_t at = sdp.find("\n" + prefix);
    if (at == std::string::npos) return "";
    // When this is the last line, find returns npos and substr takes the rest of the string. A
    // trailing '\r' counts as whitespace for >>, so it never ends up in a word.
    std::istringstream line(sdp.substr(at + 1, sdp.find('\n', at + 1) - at - 1));
    std::string word;
    for (int i = 0; i <= index && line >> word;) ++i;
    return word;
}

// A refresh of an established call offers the same media once more: the same
// port and direction under the next SDP version. The call takes the answer
// quietly (the peer moved its port) and nobody hears of a state change; a
// call that is not established refreshes nothing.
TEST_F(CallFlows, ARefreshOffersTheSameMediaUnderTheNextVersion) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_refresh_media.xml"));
    THolder<ICall> call = Call("callee");
    // No dialog is established yet, so no re-INVITE can be sent.
    EXPECT_FALSE(call->RefreshMedia()) << "not answered yet";
    ASSERT_TRUE(listener_->WaitFor("established")) << sipp.Log();
    ASSERT_TRUE(call->RefreshMedia());
    std::vector<std::string> bodies;
    // sipp writes the log while the call runs, so the file is read again every 10 ms, for up to
    // 500 × 10 ms = 5 s, until the first INVITE and the refresh are both in.
    for (int i = 0; i < 500 && bodies.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bodies = InviteBodies(siptest::ReadFile(dir_ + "/sipp_msg.log"));
    }
    ASSERT_EQ(bodies.size(), 2u) << siptest::ReadFile(dir_ + "/sipp_msg.log");
    // Word 1 of the m=audio line is the media port, which must not change.
    EXPECT_EQ(SdpField(bodies[1], "m=audio", 1), SdpField(bodies[0], "m=audio", 1));
    // Word 2 of the o= line is the session version. For example, 7 in the first offer must become
    // 8 in the refresh.
    EXPECT_EQ(std::stoll(SdpField(bodies[1], "o=", 2)), std::stoll(SdpField(bodies[0], "o=", 2)) + 1);
    EXPECT_NE(bodies[1].find("a=sendrecv"), std::string::npos) << bodies[1];
    // This gives the answer to the re-INVITE time to be handled before the test checks that the
    // state has not moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(call->GetState(), CallStateConnected);
    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended"));
    EXPECT_FALSE(call->RefreshMedia()) << "ended";
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // The trace matches a plain call's exactly: the refresh adds no event.
    EXPECT_EQ(listener_->Events(), (Trace{"dialing 2", "established 3", "ended 9"}));
}

// Provisional media before the answer must leave the listener with the same three entries as a
// call answered at once.
TEST_F(CallFlows, EarlyMediaThenAnswer) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_early_media.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("established")) << sipp.Log();
    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended"));
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Events(), (Trace{"dialing 2", "established 3", "ended 9"}));
}

TEST_F(CallFlows, OutgoingRefusedBusyReportsFirstWarning) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_reject_486.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // There is no dialing entry. The failure entry carries the quoted text along with the code,
    // and ended takes the same trailing number.
    EXPECT_EQ(listener_->Events(), (Trace{"failed 0 486 'Line is busy' 12", "ended 12"}));
}

// One row of the cancel table: a sipp scenario, the point at which we hang up, and the whole trace
// expected.
struct CancelCase {
    const char* name;
    const char* scenario;
    int waitMs;  // before the hang-up; -1: until the dialog exists
    // This is compared whole with the listener's events, so any extra event fails the row.
    Trace trace;
};

class CallCancel : public CallFixture, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CallCancel, HangupBeforeAnswerCancelsAndNeverConnects) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, GetParam().scenario));
    THolder<ICall> call = Call("callee");
    // A negative waitMs waits for the dialing event. Otherwise the test sleeps that long, and 0
    // hangs up right after Call returns.
    if (GetParam().waitMs < 0) ASSERT_TRUE(listener_->WaitFor("dialing"));
    else std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().waitMs));
    // Before an answer, Hangup must still return true; the trace must then show ended with no
    // established entry.
    EXPECT_TRUE(call->Hangup()) << "the CANCEL is on its way";
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Events(), GetParam().trace);
}

// The first two rows share a scenario and differ only in delay, 0 ms against 300 ms. Both expect a
// lone "ended 8". Only the row that waits for dialing expects a dialing entry first. The lambda
// names each row after its name field.
INSTANTIATE_TEST_SUITE_P(Cases, CallCancel,
                         ::testing::Values(CancelCase{"RightAfterSending", "out_cancel_after_100.xml", 0,
                                                      {"ended 8"}},
                                           CancelCase{"AfterTryingOnly", "out_cancel_after_100.xml", 300,
                                                      {"ended 8"}},
                                           CancelCase{"AfterRinging", "out_cancel_after_180.xml", -1,
                                                      {"dialing 2", "ended 8"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only part of the trace is pinned: it must contain "established 3" and end with "ended 8", the
// same final entry as the other peer-ended tests, unlike "ended 9" after our own Hangup.
TEST_F(CallFlows, ForkedCallAnsweredByOneBranchEndsWithItsBye) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_forked.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    Trace trace = listener_->Events();
    EXPECT_TRUE(Contains(trace, "established 3"));
    EXPECT_EQ(trace.back(), "ended 8");
    EXPECT_EQ(call->GetState(), CallStateEnded);
}

TEST_F(CallFlows, OurHoldAndUnholdFollowTheAnswers) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_hold_unhold.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("established")) << sipp.Log();
    // An unhold from the Connected state is refused at once, with nothing sent.
    EXPECT_FALSE(call->Unhold());
    // Refused: back to Connected, nobody told.
    ASSERT_TRUE(call->Hold());
    // A refused hold produces no listener event, so the test polls the state instead of waiting
    // for an event.
    ASSERT_TRUE(WaitState(call, CallStateConnected)) << sipp.Log();
    // recvonly answer: held here.
    ASSERT_TRUE(call->Hold());
    ASSERT_TRUE(listener_->WaitFor("hold", 1)) << sipp.Log();
    // sendrecv answer: connected again.
    ASSERT_TRUE(call->Unhold());
    ASSERT_TRUE(listener_->WaitFor("established", 2)) << sipp.Log();
    // inactive answer: held.
    ASSERT_TRUE(call->Hold());
    ASSERT_TRUE(listener_->WaitFor("hold", 2)) << sipp.Log();
    // recvonly answer to an unhold: refused unhold.
    ASSERT_TRUE(call->Unhold());
    ASSERT_TRUE(listener_->WaitFor("failed 2 0")) << sipp.Log();
    // The listener hears of it before the state falls back.
    ASSERT_TRUE(WaitState(call, CallStateLocalHold));
    // 488 to an unhold: stays held.
    ASSERT_TRUE(call->Unhold());
    ASSERT_TRUE(WaitState(call, CallStateLocalHold)) << sipp.Log();
    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended"));
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // The refused hold and the 488 to an unhold leave no entry. Only the recvonly answer to an
    // unhold shows up, as "failed 2 0 6".
    EXPECT_EQ(listener_->Events(), (Trace{"dialing 2", "established 3", "hold 5", "established 3", "hold 5",
                                          "failed 2 0 6", "ended 9"}));
}

TEST_F(CallFlows, InfoDtmfInOrderOneAtATimeAndRecordingNotice) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_info.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("established")) << sipp.Log();
    // Both digits are accepted at once, the second with a 9000 ms duration, even though this test
    // is about sending them one at a time.
    EXPECT_TRUE(call->SendDTMF(1, 50, kDtmfSipInfo));
    EXPECT_TRUE(call->SendDTMF(2, 9000, kDtmfSipInfo));
    // The recording notice is queued behind the digits. The scenario checks the order of what
    // arrives, and sipp's exit code carries the result.
    call->Record(true);
    ASSERT_TRUE(listener_->WaitFor("dtmf")) << sipp.Log();
    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended"));
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // Exactly one dtmf entry is expected for the two digits sent.
    EXPECT_EQ(listener_->Events(), (Trace{"dialing 2", "established 3", "dtmf 2 12 200 3", "ended 9"}));
}

TEST_F(CallFlows, BlindTransferCompletedEndsTransferred) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_refer_200.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("established")) << sipp.Log();
    // BlindTransfer needs an established call and returns true once it has sent the request to
    // "300".
    EXPECT_TRUE(call->BlindTransfer("300"));
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // The completed transfer ends the call with a different trailing number from a plain hang-up.
    EXPECT_EQ(listener_->Events(), (Trace{"dialing 2", "established 3", "ended 10"}));
}

TEST_F(CallFlows, BlindTransferFailedIsReportedAndTheCallGoesOn) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_refer_503.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("established")) << sipp.Log();
    EXPECT_TRUE(call->BlindTransfer("300"));
    // A 503 to the transfer is reported as a failure event, while the call itself stays Connected.
    ASSERT_TRUE(listener_->WaitFor("failed 3 503")) << sipp.Log();
    EXPECT_EQ(call->GetState(), CallStateConnected);
    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Events(), (Trace{"dialing 2", "established 3", "failed 3 503 3", "ended 9"}));
}

TEST_F(CallFlows, TransferWithoutAnEstablishedCallIsRefused) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_cancel_after_180.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("dialing"));
    // Both transfers need an established call. Passing the call as its own target shows that
    // AttendedTransfer refuses before looking at the target.
    EXPECT_FALSE(call->BlindTransfer("300"));
    EXPECT_FALSE(call->AttendedTransfer(call));
    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(CallFlows, AttendedTransferNamesTheOtherDialog) {
    siptest::ChildProcess first, second;
    // The second sipp needs a port of its own, so b is dialed with a full URI carrying that port
    // instead of a bare user.
    int secondPort = siptest::FreePort();
    ASSERT_TRUE(Server(first, "out_refer_replaces.xml"));
    ASSERT_TRUE(Server(second, "out_answer_wait_bye.xml", secondPort));
    THolder<ICall> a = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("established", 1)) << first.Log();
    THolder<ICall> b = Call(("sip:callee@127.0.0.1:" + std::to_string(secondPort)).c_str());
    ASSERT_TRUE(listener_->WaitFor("established", 2)) << second.Log();
    EXPECT_TRUE(a->AttendedTransfer(b));
    // The REFER with Replaces names b's dialog. Once sipp accepts it, a moves to Transferred,
    // while b goes on until we hang it up.
    ASSERT_TRUE(WaitState(a, CallStateTransferred)) << first.Log();
    ASSERT_TRUE(listener_->WaitFor("ended", 1)) << first.Log();
    EXPECT_EQ(first.Wait(10000), 0) << first.Log();
    ASSERT_TRUE(b->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended", 2));
    EXPECT_EQ(second.Wait(10000), 0) << second.Log();
    EXPECT_EQ(a->GetState(), CallStateTransferred);
    // b was ended by our own Hangup, while a keeps Transferred even after its dialog closed.
    EXPECT_EQ(b->GetState(), CallStateEndedLocally);
}

// Here sipp plays the caller, and its offer comes in the INVITE. The peer then holds and resumes
// through re-INVITEs, reported as held, then established again.
TEST_F(CallFlows, IncomingWithOfferThenPeerHoldsAndResumes) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Client(sipp, "in_offer_reinvites.xml"));
    ASSERT_TRUE(listener_->WaitFor("ringing")) << sipp.Log();
    // Ringing hands over the call the ringing event was about; it is kept in calls_ next to the
    // fixture's other calls.
    THolder<ICall> call = listener_->Ringing();
    ASSERT_FALSE(call.IsEmpty());
    calls_.push_back(call);
    CallInfo info = call->GetCallInfo();
    EXPECT_EQ(info.remoteUser, "caller");
    EXPECT_EQ(info.remoteDisplayName, "Caller");
    EXPECT_EQ(info.toUser, "200");
    EXPECT_EQ(info.toDisplayName, "Desk");
    EXPECT_EQ(info.lineUser, "200");
    EXPECT_EQ(info.lineDisplayName, "Desk");
    EXPECT_TRUE(info.incoming);
    EXPECT_FALSE(info.autoAnswer);
    // The line's listener hears of exactly one new call.
    EXPECT_EQ(lineListener_->Count("newCall"), 1);
    EXPECT_TRUE(call->Accept());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Events(), (Trace{"ringing 1", "established 3", "held 4", "established 3", "ended 8"}));
}

// The user holds the call the moment the peer's resume shows it connected
// again: the resume is still answered sendrecv (the peer is told the call
// goes on, as the window showed), and our hold follows as an offer of its own.
TEST_F(CallFlows, AHoldMadeAsThePeersResumeIsTakenLeavesTheResumeAnsweredAndFollowsIt) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Client(sipp, "in_resume_then_our_hold.xml"));
    ASSERT_TRUE(listener_->WaitFor("ringing")) << sipp.Log();
    THolder<ICall> call = listener_->Ringing();
    ASSERT_FALSE(call.IsEmpty());
    calls_.push_back(call);
    int established = 0;
    // The callback runs as events are delivered. It calls Hold on the second established, which is
    // the peer's resume, and so holds the call just as that resume is taken.
    listener_->OnEvent([&established](const std::string& event, THolder<ICall> c) {
        if (event == "established" && ++established == 2) {
            EXPECT_TRUE(c->Hold());
        }
    });
    EXPECT_TRUE(call->Accept());
    ASSERT_TRUE(listener_->WaitFor("hold")) << sipp.Log() << siptest::SippTrace(dir_);
    EXPECT_EQ(call->GetState(), CallStateLocalHold);
    EXPECT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log() << siptest::SippTrace(dir_);
    // The callback is cleared before the test ends, so the lambda, which captures the local
    // established by reference, cannot run after it is gone.
    listener_->OnEvent(nullptr);
    EXPECT_EQ(listener_->Events(),
              (Trace{"ringing 1", "established 3", "held 4", "established 3", "hold 5", "ended 9"}));
}

// The INVITE carries no SDP: Accept sends our offer in the 200, and the peer's answer comes in the
// ACK. Only the first entry, the last entry and one established entry are checked.
TEST_F(CallFlows, IncomingWithoutOfferGetsOursAndTheAnswerInTheAck) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Client(sipp, "in_late_offer.xml"));
    ASSERT_TRUE(listener_->WaitFor("ringing")) << sipp.Log();
    THolder<ICall> call = listener_->Ringing();
    calls_.push_back(call);
    EXPECT_TRUE(call->Accept());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    Trace trace = listener_->Events();
    EXPECT_EQ(trace.front(), "ringing 1");
    EXPECT_TRUE(Contains(trace, "established 3"));
    EXPECT_EQ(trace.back(), "ended 8");
}

// The re-INVITE carries no offer. The extra "established 3" comes from the answer in its ACK.
TEST_F(CallFlows, ReinviteWithoutOfferGetsOursAndTheAnswerInTheAck) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Client(sipp, "in_reinvite_without_offer.xml"));
    ASSERT_TRUE(listener_->WaitFor("ringing")) << sipp.Log();
    THolder<ICall> call = listener_->Ringing();
    calls_.push_back(call);
    EXPECT_TRUE(call->Accept());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // The answer in the ACK of a call already connected confirms it again.
    EXPECT_EQ(listener_->Events(), (Trace{"ringing 1", "established 3", "established 3", "ended 8"}));
}

// fromProxy chooses whether the line's proxy address equals the port the sipp caller sends from.
struct AutoAnswerFlow {
    const char* name;
    bool fromProxy;
};

class CallAutoAnswer : public CallFixture, public ::testing::WithParamInterface<AutoAnswerFlow> {};

// Auto-answer must be reported only when the INVITE comes from the address set as the line's
// proxy.
TEST_P(CallAutoAnswer, HonouredOnlyFromTheLinesProxy) {
    int callerPort = siptest::FreePort();
    LineSettings s = line_->GetSettings();
    // With fromProxy the proxy is set to callerPort, the port sipp sends from. Otherwise it is a
    // different free port, so the INVITE comes from somewhere else.
    s.proxyAddr_ = "127.0.0.1:" + std::to_string(GetParam().fromProxy ? callerPort : siptest::FreePort());
    line_->SetSettings(s);
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Client(sipp, "in_autoanswer.xml", callerPort));
    ASSERT_TRUE(listener_->WaitFor("ringing")) << sipp.Log();
    THolder<ICall> call = listener_->Ringing();
    calls_.push_back(call);
    EXPECT_EQ(call->GetCallInfo().autoAnswer, GetParam().fromProxy);
    // Hanging up a call that is still ringing succeeds and gives ringing, then ended 9.
    EXPECT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Events(), (Trace{"ringing 1", "ended 9"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, CallAutoAnswer,
                         ::testing::Values(AutoAnswerFlow{"FromProxy", true}, AutoAnswerFlow{"FromElsewhere", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calls

namespace calls {
namespace {

// The peer sends a REFER after the answer. Declining it must leave the trace of a plain accepted
// call that the peer ends.
TEST_F(CallFlows, PeersReferIsDeclinedAndTheCallGoesOn) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Client(sipp, "in_refer_from_peer.xml"));
    ASSERT_TRUE(listener_->WaitFor("ringing")) << sipp.Log();
    THolder<ICall> call = listener_->Ringing();
    calls_.push_back(call);
    EXPECT_TRUE(call->Accept());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Events(), (Trace{"ringing 1", "established 3", "ended 8"}));
}

// An INVITE with Replaces and an offer takes over the established dialog. The second established
// belongs to the same call object, and no second newCall is reported.
TEST_F(CallFlows, ReplacesWithOfferIsAnsweredAndAcceptedOnTheSameCall) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Client(sipp, "in_replaces_with_offer.xml"));
    ASSERT_TRUE(listener_->WaitFor("ringing")) << sipp.Log();
    THolder<ICall> call = listener_->Ringing();
    calls_.push_back(call);
    EXPECT_TRUE(call->Accept());
    ASSERT_TRUE(listener_->WaitFor("established", 2)) << sipp.Log();
    EXPECT_EQ(call->GetState(), CallStateConnected);
    EXPECT_TRUE(call->GetCallInfo().incoming);
    EXPECT_EQ(lineListener_->Count("newCall"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first dialog's BYE is answered
    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Events(), (Trace{"ringing 1", "established 3", "established 3", "ended 9"}));
}

TEST_F(CallFlows, DivertRedirectsARingingCallOnly) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Client(sipp, "in_divert.xml"));
    ASSERT_TRUE(listener_->WaitFor("ringing")) << sipp.Log();
    THolder<ICall> call = listener_->Ringing();
    calls_.push_back(call);
    EXPECT_TRUE(call->Divert("300"));
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // Once the call has ended, neither Divert nor Accept has a ringing call to act on.
    EXPECT_FALSE(call->Divert("300"));
    EXPECT_FALSE(call->Accept());
    EXPECT_EQ(listener_->Events(), (Trace{"ringing 1", "ended 9"}));
}

}  // namespace
}  // namespace calls

namespace calls {
namespace {

// Ten INVITEs whose Replaces names no dialog of ours: each is refused 481,
// none rings, none is answered, none keeps media ports.
TEST_F(CallFlows, ReplacesOfNoDialogOfOursIsRefused481) {
    // The baseline is taken first, so the check below only asks that the ten refused INVITEs leave
    // no call objects behind.
    const int aliveBefore = IBizCallFactory::Instance()->GetStatistics().callsAlive;
    siptest::ChildProcess sipp;
    // sipp's -s sets the user to call, and -m 10 stops after ten calls. Client is bypassed so
    // these extra arguments can be passed.
    ASSERT_TRUE(siptest::StartSippClient(sipp, "in_replaces_unknown.xml", siptest::FreePort(), uaPort_, dir_,
                                         {"-s", "200", "-m", "10"}));
    // The wait is longer than usual, 20 s, because ten call attempts run one after another.
    EXPECT_EQ(sipp.Wait(20000), 0) << sipp.Log();
    EXPECT_TRUE(listener_->Events().empty());
    EXPECT_EQ(lineListener_->Count("newCall"), 0);
    EXPECT_EQ(IBizCallFactory::Instance()->GetStatistics().callsAlive, aliveBefore);
    // Every port pair is still there for a real call.
    siptest::ChildProcess callee;
    // A real call afterwards must still get media ports and connect.
    ASSERT_TRUE(Server(callee, "out_answer_hangup.xml"));
    THolder<ICall> call = Call("callee");
    ASSERT_TRUE(listener_->WaitFor("established")) << callee.Log();
    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended"));
    EXPECT_EQ(callee.Wait(10000), 0) << callee.Log();
}

TEST_F(CallFlows, PickUpSendsTheReplacesValueItWasGiven) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_pickup.xml"));
    // The Replaces value must reach the INVITE exactly as given. The scenario then refuses the
    // call with 486, so the call ends without ever connecting.
    THolder<ICall> call = line_->MakeCallWithReplaces("callee", "TevraCallID=4711", nullptr);
    calls_.push_back(call);
    ASSERT_FALSE(call.IsEmpty());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // Unlike the busy test, this failure entry has no quoted text.
    EXPECT_EQ(listener_->Events(), (Trace{"failed 0 486 12", "ended 12"}));
}

}  // namespace
}  // namespace calls

namespace calls {
namespace {

TEST_F(CallFlows, AnAnswerCrossingOurCancelIsHungUpAtOnce) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(Server(sipp, "out_answer_after_cancel.xml"));
    THolder<ICall> call = Call("callee");
    // The 300 ms sleep lets the 100 Trying arrive, so the hang-up sends a CANCEL that crosses the
    // 200 OK in the scenario.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the 100 Trying is in
    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended")) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    Trace trace = listener_->Events();
    // rfind(prefix, 0) == 0 is a prefix test: no entry may start with established, whatever its
    // number.
    EXPECT_TRUE(std::none_of(trace.begin(), trace.end(), [](const std::string& e) { return e.rfind("established", 0) == 0; }));
    EXPECT_EQ(trace.back(), "ended 9");
}

}  // namespace
}  // namespace calls
