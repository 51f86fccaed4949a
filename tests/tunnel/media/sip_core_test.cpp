#include <algorithm>
#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DialogFakes.h"
#include "tunnel/media/SipCore.h"

using namespace tunnel;
using mediatest::FakeMessage;
using mediatest::RecordingSession;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// One dialog between the local party (tag "L") and the far party (tag "T");
// `localCalls` says which of them sent the first INVITE. Messages are built
// with the From and To tags that party and direction give them.
class Dialog {
public:
    explicit Dialog(bool localCalls = true, bool offersFail = false) : localCalls_(localCalls) {
        core_ = std::make_unique<SipCore>([this, offersFail](TunnelHolder) {
            ++sessions;
            made.push_back(new RecordingSession(journal, offersFail));
            return RtpSessionHolder(made.back());
        });
    }

    // side: true = local side sends it.
    FakeMessage Request(const char* method, bool local, uint32_t cseq, std::optional<std::string> sdp = {}) {
        FakeMessage m;
        m.cancel = std::string(method) == "CANCEL";
        const bool fromCaller = local == localCalls_;
        m.from = fromCaller ? callerTag() : calleeTag();
        if (answeredTag_ || !fromCaller) m.to = fromCaller ? calleeTag() : callerTag();
        m.number = cseq;
        m.branch = std::string(local ? "l-" : "t-") + method + std::to_string(cseq);
        m.body = std::move(sdp);
        return m;
    }
    FakeMessage Response(bool local, uint32_t cseq, std::optional<std::string> sdp = {}, const char* toTag = nullptr) {
        FakeMessage m;
        m.request = false;
        // A response travels the other way from its request, with the request's tags.
        const bool fromCallee = local != localCalls_;
        m.from = fromCallee ? callerTag() : calleeTag();
        m.to = toTag ? toTag : (fromCallee ? calleeTag() : callerTag());
        m.number = cseq;
        m.branch = std::string(local ? "t-" : "l-") + "INVITE" + std::to_string(cseq);
        m.body = std::move(sdp);
        answeredTag_ = true;
        return m;
    }

    void Invite(bool local, uint32_t cseq, std::optional<std::string> sdp = {}, const char* callId = "call-1") {
        auto m = Request("INVITE", local, cseq, std::move(sdp));
        m.id = callId;
        core_->onInvite(m, local);
        last = m;
    }
    void Early(bool local, uint32_t cseq, std::string sdp) {
        auto m = Response(local, cseq, std::move(sdp));
        core_->onProvisional(m, local);
        last = m;
    }
    void Ok(bool local, uint32_t cseq, std::optional<std::string> sdp = {}, const char* toTag = nullptr) {
        auto m = Response(local, cseq, std::move(sdp), toTag);
        core_->onSuccess(m, local);
        last = m;
    }
    // A provisional answer without SDP (180 Ringing).
    void Ringing(bool local, uint32_t cseq, const char* toTag = nullptr) {
        auto m = Response(local, cseq, std::nullopt, toTag);
        core_->onProvisional(m, local);
        last = m;
    }
    // The INVITE could not be sent on.
    void Unsent(bool local, uint32_t cseq, std::optional<std::string> sdp = {}) {
        auto m = Request("INVITE", local, cseq, std::move(sdp));
        core_->onUnsent(m, local);
        last = m;
    }
    void Fail(bool local, uint32_t cseq) {
        auto m = Response(local, cseq);
        core_->onFailure(m, local);
        last = m;
    }
    void Ack(bool local, uint32_t cseq, std::optional<std::string> sdp = {}) {
        auto m = Request("ACK", local, cseq, std::move(sdp));
        core_->onAck(m, local);
        last = m;
    }
    void Update(bool local, uint32_t cseq, std::optional<std::string> sdp = {}) {
        auto m = Request("UPDATE", local, cseq, std::move(sdp));
        core_->onUpdate(m, local);
        last = m;
    }
    // The answer to an UPDATE: accepted (2xx) or refused.
    void UpdateAnswer(bool local, uint32_t cseq, bool accepted, std::optional<std::string> sdp = {}) {
        auto m = Response(local, cseq, std::move(sdp));
        core_->onUpdateAnswer(m, local, accepted);
        last = m;
    }
    void Bye(bool local, uint32_t cseq, const char* method = "BYE") {
        auto m = Request(method, local, cseq);
        core_->onByeOrCancel(m, local);
        last = m;
    }

    std::vector<DialogState> States() const { return core_->states("call-1"); }
    size_t Calls() const { return core_->callCount(); }

    std::vector<std::string> journal;
    int sessions = 0;
    std::vector<RecordingSession*> made;  // held by the tracking
    FakeMessage last;

private:
    std::string callerTag() const { return localCalls_ ? "L" : "T"; }
    std::string calleeTag() const { return localCalls_ ? "T" : "L"; }
    bool localCalls_;
    bool answeredTag_ = false;
    std::unique_ptr<SipCore> core_;
};

constexpr bool kLocal = true;
constexpr bool kTunnel = false;

}  // namespace

TEST(SipCore, OfferAndAnswerReachTheSessionFromTheRightSide) {
    struct Case {
        const char* name;
        bool localCalls;
        void (*run)(Dialog&);
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {"offer in the local INVITE", true,
         [](Dialog& d) {
             d.Invite(kLocal, 1, "A");
             d.Ok(kTunnel, 1, "B");
             d.Ack(kLocal, 1);  // no SDP: logged, nothing changes
         },
         {"local offer A", "tunnel answer B"}},
        {"delayed offer from the local side", true,
         [](Dialog& d) {
             d.Invite(kLocal, 1);
             d.Ok(kTunnel, 1, "B");
             d.Ack(kLocal, 1, "A");
         },
         {"tunnel offer B", "local answer A"}},
        {"delayed offer from the tunnel side", false,
         [](Dialog& d) {
             d.Invite(kTunnel, 1);
             d.Ok(kLocal, 1, "A");
             d.Ack(kTunnel, 1, "B");
         },
         {"local offer A", "tunnel answer B"}},
        {"early answer, then the same answer in the 2xx", true,
         [](Dialog& d) {
             d.Invite(kLocal, 1, "A");
             d.Early(kTunnel, 1, "B");
             d.Ok(kTunnel, 1, "B");
             d.Ack(kLocal, 1);
         },
         {"local offer A", "tunnel answer B", "tunnel repeat B"}},
        {"early answer from the local side", false,
         [](Dialog& d) {
             d.Invite(kTunnel, 1, "B");
             d.Early(kLocal, 1, "A");
             d.Ok(kLocal, 1, "A");
         },
         {"tunnel offer B", "local answer A"}},
        {"2xx retransmitted after the ACK still names the relay", true,
         [](Dialog& d) {
             d.Invite(kLocal, 1, "A");
             d.Ok(kTunnel, 1, "B");
             d.Ack(kLocal, 1);
             d.Ok(kTunnel, 1, "B");
         },
         {"local offer A", "tunnel answer B", "tunnel repeat B"}},
        {"re-INVITE from the tunnel on a call the local side made", true,
         [](Dialog& d) {
             d.Invite(kLocal, 1, "A");
             d.Ok(kTunnel, 1, "B");
             d.Ack(kLocal, 1);
             d.Invite(kTunnel, 1, "C");  // its own CSeq count starts at 0
             d.Ok(kLocal, 1, "D");
         },
         {"local offer A", "tunnel answer B", "tunnel offer C", "local answer D"}},
        {"first INVITE with CSeq 0 gets no session", true, [](Dialog& d) { d.Invite(kLocal, 0, "A"); }, {}},
        {"2xx whose CSeq is not the INVITE's", true,
         [](Dialog& d) {
             d.Invite(kLocal, 2, "A");
             d.Ok(kTunnel, 3, "B");
         },
         {"local offer A"}},
        {"ACK older than the INVITE", false,
         [](Dialog& d) {
             d.Invite(kTunnel, 5);
             d.Ok(kLocal, 5, "A");
             d.Ack(kTunnel, 4, "B");
         },
         {"local offer A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog dialog(c.localCalls);
        c.run(dialog);
        EXPECT_EQ(dialog.journal, c.journal);
    }
}

TEST(SipCore, StatesFollowTheOfferAndAnswer) {
    Dialog d;
    d.Invite(kLocal, 1);
    EXPECT_THAT(d.States(), ElementsAre(DialogState::LocalAskOffer));
    d.Ok(kTunnel, 1, "B");
    EXPECT_THAT(d.States(), ElementsAre(DialogState::TunnelOffer));
    d.Ack(kLocal, 1, "A");
    EXPECT_THAT(d.States(), ElementsAre(DialogState::Answered));
    d.Invite(kLocal, 2, "C");
    EXPECT_THAT(d.States(), ElementsAre(DialogState::LocalOffer));
    EXPECT_EQ(d.sessions, 1);  // one session for the whole dialog
}

TEST(SipCore, SdpToTheLocalPartyIsTheSessionsRewrite) {
    Dialog d;
    d.Invite(kLocal, 1, "A");
    EXPECT_EQ(d.last.body, "A");  // into the tunnel unchanged
    d.Ok(kTunnel, 1, "B");
    EXPECT_EQ(d.last.body, "relayed(B)@192.0.2.1");

    Dialog in(false);
    in.Invite(kTunnel, 1, "B");
    EXPECT_EQ(in.last.body, "relayed(B)@192.0.2.1");
}

// A retransmitted INVITE (the first copy's answer was slow, or the first copy
// was lost on the way on) leaves as the first copy did: with the relay's
// address in place of the sender's, or refused like it, and without a second
// offer to the session.
TEST(SipCore, ARetransmittedInviteLeavesAsTheFirstCopyDid) {
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "after the answer" : "before the answer");
        Dialog in(false);
        in.Invite(kTunnel, 1, "B");
        const std::optional<std::string> first = in.last.body;
        if (answered) in.Ok(kLocal, 1, "A");
        in.Invite(kTunnel, 1, "B");
        EXPECT_EQ(in.last.body, first);
        EXPECT_EQ(std::count(in.journal.begin(), in.journal.end(), "tunnel offer B"), 1);
    }
    {
        SCOPED_TRACE("refused for want of relay ports");
        Dialog in(false, /*offersFail=*/true);
        in.Invite(kTunnel, 1, "B");
        EXPECT_TRUE(in.last.refused);
        in.Invite(kTunnel, 1, "B");
        EXPECT_TRUE(in.last.refused);
    }
}

TEST(SipCore, FinishedCallsLeaveNoRecordAndNoSession) {
    {
        SCOPED_TRACE("BYE");
        Dialog d;
        d.Invite(kLocal, 1, "A");
        d.Ok(kTunnel, 1, "B");
        d.Ack(kLocal, 1);
        d.Bye(kTunnel, 1);
        EXPECT_EQ(d.journal.back(), "end");
        EXPECT_EQ(d.Calls(), 0u);
        d.Bye(kTunnel, 1);  // a retransmission finds nothing
        EXPECT_EQ(d.journal.size(), 3u);
    }
    {
        SCOPED_TRACE("busy");
        Dialog d;
        d.Invite(kLocal, 1, "A");
        d.Fail(kTunnel, 1);
        EXPECT_THAT(d.journal, ElementsAre("local offer A", "release", "end"));
        EXPECT_EQ(d.Calls(), 0u);
    }
    {
        SCOPED_TRACE("CANCEL from the tunnel, then 487");
        Dialog d(false);
        d.Invite(kTunnel, 1, "B");
        d.Bye(kTunnel, 1, "CANCEL");
        EXPECT_EQ(d.last.setBranch, "t-INVITE1");  // the CANCEL matches the forwarded INVITE
        EXPECT_EQ(d.Calls(), 0u);
        d.Fail(kLocal, 1);
        EXPECT_THAT(d.journal, ElementsAre("tunnel offer B", "end"));
    }
}

// Parties that vanished without a BYE: the relay ended the media for silence;
// the next call that comes takes the record of the call away.
TEST(SipCore, ACallWhoseMediaEndedForSilenceIsForgottenWhenTheNextCallComes) {
    Dialog d;
    d.Invite(kLocal, 1, "A");
    d.Ok(kTunnel, 1, "B");
    d.Ack(kLocal, 1);
    d.Invite(kLocal, 1, "C", "call-2");
    ASSERT_EQ(d.Calls(), 2u);
    d.made[0]->idle = true;
    d.Invite(kLocal, 1, "D", "call-3");
    EXPECT_EQ(d.Calls(), 2u);
    EXPECT_THAT(d.journal, ElementsAre("local offer A", "tunnel answer B", "local offer C", "end", "local offer D"));
    EXPECT_TRUE(d.States().empty());
}

// An UPDATE inside an answered call moves its media as a re-INVITE does,
// sent by either side: its offer and its answer reach the session from their
// sides, the SDP for the local party is the session's rewrite (a
// retransmission too), a refused one only drops its pending offer, and one
// without SDP, or beside an open offer, moves nothing.
TEST(SipCore, AnUpdatesOfferAndAnswerMoveTheMediaAsAReInvitesDo) {
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "the local party updates" : "the far party updates");
        const std::string side = local ? "local " : "tunnel ", other = local ? "tunnel " : "local ";
        Dialog d;
        d.Invite(true, 1, "o1");
        d.Ok(false, 1, "a1");
        d.Ack(true, 1);
        d.journal.clear();

        d.Update(local, 2, "o2");
        const std::string sent = *d.last.body;
        d.Update(local, 2, "o2");  // retransmitted
        EXPECT_EQ(*d.last.body, sent);
        EXPECT_EQ(sent, local ? "o2" : "relayed(o2)@192.0.2.1");
        d.UpdateAnswer(!local, 2, true, "a2");
        EXPECT_EQ(*d.last.body, local ? "relayed(a2)@192.0.2.1" : "a2");
        d.UpdateAnswer(!local, 2, true, "a2");  // retransmitted 2xx
        EXPECT_EQ(*d.last.body, local ? "relayed(a2)@192.0.2.1" : "a2");
        EXPECT_THAT(d.States(), ElementsAre(DialogState::Answered));

        d.Update(local, 3, "o3");
        d.UpdateAnswer(!local, 3, false);
        d.Update(local, 4);         // a refresh
        d.Invite(!local, 2, "o4");  // an open offer from the other side...
        d.Update(local, 5, "o5");   // ...beside which an UPDATE's offer is refused (491) by its peer
        std::vector<std::string> expected{side + "offer o2", other + "answer a2", side + "offer o3", "release",
                                          other + "offer o4"};
        if (local) expected.insert(expected.begin() + 2, "tunnel repeat a2");
        EXPECT_EQ(d.journal, expected);
        EXPECT_EQ(d.sessions, 1);
    }
}

TEST(SipCore, RefusedReInviteKeepsTheAgreedMediaUntilBye) {
    Dialog d;
    d.Invite(kLocal, 1, "A");
    d.Ok(kTunnel, 1, "B");
    d.Ack(kLocal, 1);
    d.Invite(kLocal, 2, "C");
    d.Fail(kTunnel, 2);
    EXPECT_THAT(d.States(), ElementsAre(DialogState::Answered));
    EXPECT_EQ(d.journal.back(), "release");  // only the re-offer goes
    d.Bye(kLocal, 3);
    EXPECT_EQ(d.journal.back(), "end");
    EXPECT_EQ(d.Calls(), 0u);
}

// An INVITE whose tunnel went down before it could be sent: a first offer
// leaves no record and no session; a re-offer only its pending media, the
// call keeping what was agreed.
TEST(SipCore, AnInviteThatCouldNotBeSentOnEndsAsARefusedOne) {
    Dialog first;
    first.Invite(kLocal, 1, "A");
    first.Unsent(kLocal, 1, "A");
    EXPECT_THAT(first.journal, ElementsAre("local offer A", "release", "end"));
    EXPECT_EQ(first.Calls(), 0u);

    Dialog reoffer;
    reoffer.Invite(kLocal, 1, "A");
    reoffer.Ok(kTunnel, 1, "B");
    reoffer.Ack(kLocal, 1);
    reoffer.Invite(kLocal, 2, "C");
    reoffer.Unsent(kLocal, 2, "C");
    EXPECT_THAT(reoffer.States(), ElementsAre(DialogState::Answered));
    EXPECT_EQ(reoffer.journal.back(), "release");
    EXPECT_EQ(reoffer.Calls(), 1u);
}

// A provisional answer without SDP tells the pending offer's session that
// its callee is alerted, from either side; it reaches no other offer, and
// makes no dialog entry of its own.
TEST(SipCore, ARingingAnswerReachesOnlyThePendingOffer) {
    struct Case {
        const char* name;
        bool localCalls;
        void (*run)(Dialog&);
        std::vector<std::string> journal;
        size_t dialogs;
    };
    const Case cases[] = {
        {"to the local side's offer", true,
         [](Dialog& d) {
             d.Invite(kLocal, 1, "A");
             d.Ringing(kTunnel, 1);
         },
         {"local offer A", "ringing"}, 1},
        {"to the tunnel side's offer", false,
         [](Dialog& d) {
             d.Invite(kTunnel, 1, "B");
             d.Ringing(kLocal, 1);
         },
         {"tunnel offer B", "ringing"}, 1},
        {"a second fork rings too: the offer is for whichever answers", true,
         [](Dialog& d) {
             d.Invite(kLocal, 1, "A");
             d.Ringing(kTunnel, 1);
             d.Ringing(kTunnel, 1, "T2");
         },
         {"local offer A", "ringing", "ringing"}, 1},
        {"for another CSeq", true,
         [](Dialog& d) {
             d.Invite(kLocal, 2, "A");
             d.Ringing(kTunnel, 1);
         },
         {"local offer A"}, 1},
        {"after the answer", true,
         [](Dialog& d) {
             d.Invite(kLocal, 1, "A");
             d.Ok(kTunnel, 1, "B");
             d.Ringing(kTunnel, 1);
         },
         {"local offer A", "tunnel answer B"}, 1},
        {"an INVITE without an offer has none to tell", true,
         [](Dialog& d) {
             d.Invite(kLocal, 1);
             d.Ringing(kTunnel, 1);
         },
         {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog dialog(c.localCalls);
        c.run(dialog);
        EXPECT_EQ(dialog.journal, c.journal);
        EXPECT_EQ(dialog.States().size(), c.dialogs);
    }
}

TEST(SipCore, UnknownCallsAndForksGetNoMedia) {
    Dialog unknown;
    unknown.Ack(kLocal, 1, "A");
    unknown.Ok(kTunnel, 1, "B");
    unknown.Bye(kLocal, 1);
    EXPECT_EQ(unknown.Calls(), 0u);
    EXPECT_EQ(unknown.sessions, 0);

    Dialog forked;
    forked.Invite(kLocal, 1, "A");
    forked.Ok(kTunnel, 1, "B");
    forked.Ok(kTunnel, 1, "B2", "T2");  // a second fork answers too
    EXPECT_THAT(forked.States(), ElementsAre(DialogState::Answered, DialogState::Idle));
    EXPECT_THAT(forked.journal, ElementsAre("local offer A", "tunnel answer B"));
}

TEST(SipCore, InviteWithoutFromTagIsRefusedAndLeavesNoRecord) {
    SipCore core([](TunnelHolder) { return RtpSessionHolder(); });
    FakeMessage m;
    EXPECT_THROW(core.onInvite(m, kLocal), std::invalid_argument);
    EXPECT_EQ(core.callCount(), 0u);
}

// A call from one office to another through a proxy on the bridge's local
// side passes the bridge twice with one Call-ID and one pair of tags: out of
// the caller's tunnel to the proxy (the caller's tag on the tunnel side), and
// from the proxy into the callee's tunnel (the caller's tag on the local
// side). Each leg has a session of its own, which learns that leg's offers
// and answers from their sides, and each leg ends with its own BYE.
TEST(SipCore, ACallThatPassesTheBridgeTwiceHasASessionForEachLeg) {
    std::deque<std::vector<std::string>> journals;  // one per session, in the order they were made
    SipCore core([&](TunnelHolder) {
        journals.emplace_back();
        return RtpSessionHolder(new RecordingSession(journals.back()));
    });
    // The caller's tag is "C", the callee's "D"; `answered`: the callee's tag
    // is known.
    auto message = [](bool request, bool fromCaller, bool answered, uint32_t cseq, std::optional<std::string> sdp) {
        FakeMessage m;
        m.request = request;
        m.from = fromCaller ? "C" : "D";
        if (answered) m.to = fromCaller ? "D" : "C";
        m.number = cseq;
        m.body = std::move(sdp);
        return m;
    };
    // A request of the caller (or, fromCaller false, of the callee) as it
    // passes the bridge on each leg: out of its tunnel first, then back from
    // the proxy (the callee's requests the other way round). Each leg's copy
    // carries the SDP as the bridge handed it on. Its last copy is returned.
    auto request = [&](void (SipCore::*step)(tunnel::IDialogMessage&, bool), bool fromCaller, bool answered,
                       uint32_t cseq, std::optional<std::string> sdp) {
        FakeMessage m = message(true, fromCaller, answered, cseq, std::move(sdp));
        (core.*step)(m, kTunnel);
        FakeMessage back = message(true, fromCaller, answered, cseq, m.body);
        (core.*step)(back, kLocal);
        return back;
    };
    // An answer to it, on its way back: on the later leg first.
    auto answer = [&](bool fromCaller, uint32_t cseq, std::string sdp) {
        FakeMessage m = message(false, fromCaller, true, cseq, std::move(sdp));
        core.onSuccess(m, kTunnel);
        FakeMessage back = message(false, fromCaller, true, cseq, m.body);
        core.onSuccess(back, kLocal);
        return back;
    };

    const FakeMessage invite = request(&SipCore::onInvite, true, false, 1, "A");
    EXPECT_EQ(invite.body, "relayed(A)@192.0.2.1");  // into the callee's tunnel as the proxy sent it
    EXPECT_EQ(answer(true, 1, "B").body, "relayed(B)@192.0.2.1");
    request(&SipCore::onAck, true, true, 1, std::nullopt);
    // The callee re-INVITEs: out of its tunnel first.
    request(&SipCore::onInvite, false, true, 1, "E");
    answer(false, 1, "F");
    ASSERT_EQ(journals.size(), 2u);
    EXPECT_THAT(journals[0], ElementsAre("tunnel offer A", "local answer relayed(B)@192.0.2.1",
                                         "local offer relayed(E)@192.0.2.1", "tunnel answer F"));
    EXPECT_THAT(journals[1], ElementsAre("local offer relayed(A)@192.0.2.1", "tunnel answer B", "tunnel offer E",
                                         "local answer relayed(F)@192.0.2.1"));
    EXPECT_THAT(core.states("call-1"), ElementsAre(DialogState::Answered, DialogState::Answered));

    FakeMessage bye = message(true, true, true, 2, std::nullopt);
    core.onByeOrCancel(bye, kTunnel);
    EXPECT_EQ(journals[0].back(), "end");
    EXPECT_EQ(journals[1].back(), "local answer relayed(F)@192.0.2.1");  // the other leg still talks
    EXPECT_EQ(core.callCount(), 1u);
    core.onByeOrCancel(bye, kLocal);
    EXPECT_EQ(journals[1].back(), "end");
    EXPECT_EQ(core.callCount(), 0u);
}
