// The call object on its own (no SIP stack): SDP versions and directions,
// the operations that need a session, listener and DTMF edge cases.
#include <gtest/gtest.h>

#include <regex>

#include "../sip/NullCallListener.h"
#include "engine/sip/CallImpl.h"
#include "engine/sip/MediaSdp.h"

using MTObjects::THolder;

namespace {

// Session id and version from an SDP o= line; both stay 0 when no such line is found.
struct Origin {
    unsigned long long id = 0;
    unsigned long long version = 0;
};

Origin OriginOf(const std::string& sdp) {
    std::smatch m;
    Origin o;
    // Only an origin whose user is tevraVCE matches, so a missing or different o= line leaves the
    // id at 0, and ASSERT_NE catches it.
    if (std::regex_search(sdp, m, std::regex("o=tevraVCE ([0-9]+) ([0-9]+) IN IP4"))) {
        o.id = std::stoull(m[1]);
        o.version = std::stoull(m[2]);
    }
    return o;
}

class CallObject : public ::testing::Test {
protected:
    // An empty line and an empty listener: the call has no SIP session, which is what lets the
    // tests below check the refusals.
    THolder<CallImpl> call_{new CallImpl(THolder<ISIPLine>(), THolder<ICallListener>())};
    // TearDown releases any media the test opened; SendDTMF with kDtmfRfc2833, for one, may queue
    // digits for the media path.
    void TearDown() override { call_->CloseMedia(); }
};

TEST_F(CallObject, NewCallIsEmpty) {
    EXPECT_EQ(call_->GetState(), CallStateNone);
    CallInfo info = call_->GetCallInfo();
    EXPECT_TRUE(info.remoteUser.empty() && info.lineUser.empty() && info.toUser.empty());
    EXPECT_FALSE(info.incoming);
    EXPECT_FALSE(info.autoAnswer);
    EXPECT_TRUE(call_->GetText().empty());
    EXPECT_FALSE(call_->Reserved());
}

TEST_F(CallObject, EverySdpHasAHigherVersionAndTheSameSessionId) {
    Origin first = OriginOf(call_->BuildLocalSdp().body);
    Origin second = OriginOf(call_->BuildLocalSdp().body);
    ASSERT_NE(first.id, 0u);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.version, first.version + 1);
    // The session id must stay below 2^31.
    EXPECT_LT(first.id, 1ull << 31);
}

TEST_F(CallObject, DirectionFollowsTheState) {
    struct Row {
        int state;
        const char* direction;
    } rows[] = {{CallStateConnected, "a=sendrecv"},  {CallStateRemoteHold, "a=recvonly"}, {CallStateLocalHold, "a=sendonly"},
                {CallStateHoldPending, "a=sendonly"}, {CallStateUnholdPending, "a=sendrecv"}, {CallStateIncoming, "a=sendrecv"}};
    for (const Row& r : rows) {
        call_->SetState(r.state);
        sip::Contents sdp = call_->BuildLocalSdp();
        EXPECT_EQ(sdp.type, "application/sdp");
        // Adding "\r\n" makes the search match the whole attribute line, not just a prefix of a
        // longer one.
        EXPECT_NE(sdp.body.find(std::string(r.direction) + "\r\n"), std::string::npos) << r.state;
        EXPECT_NE(sdp.body.find("s=tevraVCE Audio Call\r\n"), std::string::npos);
    }
}

TEST_F(CallObject, SessionOperationsWithoutASessionFailOrOnlyForget) {
    EXPECT_FALSE(call_->Accept());
    EXPECT_FALSE(call_->Divert("300"));
    EXPECT_FALSE(call_->Refer("300"));
    EXPECT_FALSE(call_->BlindTransfer("300"));
    EXPECT_FALSE(call_->AttendedTransfer(THolder<ICall>()));
    EXPECT_FALSE(call_->Hold());  // not connected
    EXPECT_FALSE(call_->Unhold());
    EXPECT_FALSE(call_->SendInfo(sip::Contents{"text/plain", "Record: on"}));
    // Hangup has no session to end, yet it still succeeds and records the request.
    EXPECT_TRUE(call_->Hangup());
    EXPECT_TRUE(call_->IsHangupRequested());
}

TEST_F(CallObject, HoldAndUnholdOnlyFromTheirStates) {
    call_->SetState(CallStateConnected);
    EXPECT_TRUE(call_->Hold());
    EXPECT_EQ(call_->GetState(), CallStateHoldPending);
    // While the hold is pending, a second Hold and an Unhold are both refused.
    EXPECT_FALSE(call_->Hold());
    EXPECT_FALSE(call_->Unhold());
    call_->SetState(CallStateLocalHold);
    EXPECT_TRUE(call_->Unhold());
    EXPECT_EQ(call_->GetState(), CallStateUnholdPending);
    EXPECT_FALSE(call_->Unhold());
}

class InvalidListener : public NullCallListener {
public:
    bool IsValidImpl() const override { return false; }
};

TEST_F(CallObject, AnInvalidListenerClearsTheSlot) {
    call_->SetCallListener(THolder<ICallListener>(new InvalidListener));
    // A listener that reports itself invalid is not stored, so the slot reads back as null.
    EXPECT_TRUE(call_->GetCallListener().IsNull());
}

TEST_F(CallObject, DtmfMethodsAndRefusals) {
    // Method 0 asks for nothing and so counts as done. Digit 16 is out of range and refused.
    EXPECT_TRUE(call_->SendDTMF(5, 200, 0));        // nothing asked, not a failure
    EXPECT_TRUE(call_->SendDTMF(5, 50, kDtmfRfc2833));  // queued for the media path
    EXPECT_FALSE(call_->SendDTMF(16, 200, kDtmfRfc2833));
}

TEST_F(CallObject, ReplacesWithALineBreakIsRefused) {
    // A Replaces value containing a line break is refused: the call asks to hang up and never
    // sends its INVITE.
    call_->StartInviteWithReplaces("300", "TevraCallID=1\r\nX-Evil: 1");
    EXPECT_TRUE(call_->IsHangupRequested());
    EXPECT_FALSE(call_->IsInviteSent());
}

}  // namespace
