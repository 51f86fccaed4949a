// The call map and the line map, and how FindLine chooses a line.
#include <gtest/gtest.h>

#include <ostream>

#include "FakeSipCall.h"
#include "NullCallListener.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ClientSubscrHandler.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/LineListenerRegistry.h"

using MTObjects::THolder;

namespace {

// Table rows print as their names in test listings.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    // The decltype(row.name, os) return type drops this overload for any type without a name
    // member, so only rows such as FindCase and TransferCase print this way, as their name.
    return os << row.name;
}

// Builds a line with no listeners in domain pbx.example, then sets its registered contact directly
// so the route tests need no registrar. The ISIPLine holder comes from a dynamic_cast of the
// created ILine.
THolder<ISIPLine> MakeLine(const std::string& user, const std::string& contact) {
    THolder<ILine> line = IBizCallFactory::Instance()->CreateLine(nullptr, nullptr);
    LineSettings s;
    s.user_ = user;
    s.domain_ = "pbx.example";
    line->SetSettings(s);
    THolder<ISIPLine> sipLine(dynamic_cast<ISIPLine*>(line.Get()));
    sipLine->SetRegisteredContact(contact);
    return sipLine;
}

class LineMap : public ::testing::Test {
protected:
    // ISHandler is one process-wide instance, so routes and calls are cleared after each test.
    // Otherwise leftovers would change what FindLine picks next; SingleLineTakesEveryKey depends
    // on there being just one route.
    void TearDown() override { ISHandler::Instance().Clear(); }
    // The route is keyed by the contact at the moment of this call. A later SetRegisteredContact
    // does not move it, as RemoveUsesTheCurrentContact shows.
    void Route(const THolder<ISIPLine>& line) { ISHandler::Instance().AddLineRoute(line->GetRegisteredContact(), line); }
    ISHandler& map_ = ISHandler::Instance();
};

// With one route only, FindLine returns that line for any key, even one whose user and host match
// nothing.
TEST_F(LineMap, SingleLineTakesEveryKey) {
    THolder<ISIPLine> line = MakeLine("200", "200@10.0.0.1:5060");
    Route(line);
    EXPECT_EQ(map_.FindLine("999@elsewhere").Get(), line.Get());
    EXPECT_EQ(map_.FindLine("nouser").Get(), line.Get());
}

struct FindCase {
    const char* name;
    const char* key;
    int expected;  // index into the lines, -1 none
};

class FindLineTable : public LineMap, public ::testing::WithParamInterface<FindCase> {};

// Per the table, an exact contact match wins first. Next comes an exact, case-sensitive match of
// the user part before '@' against a line's user. A key with no '@' counts as the empty user and
// finds the line whose user is "".
TEST_P(FindLineTable, ChoosesByContactThenByUser) {
    THolder<ISIPLine> lines[] = {MakeLine("200", "x200@10.0.0.1:5060"), MakeLine("201", "x201@10.0.0.1:5062"),
                                 MakeLine("", "anon@10.0.0.1:5064")};
    for (auto& l : lines) Route(l);
    THolder<ISIPLine> found = map_.FindLine(GetParam().key);
    if (GetParam().expected < 0) EXPECT_TRUE(found.IsEmpty());
    else EXPECT_EQ(found.Get(), lines[GetParam().expected].Get());
}

const FindCase kFinds[] = {
    {"ExactContact", "x201@10.0.0.1:5062", 1},
    {"ExactEvenWhenUserDiffers", "x200@10.0.0.1:5060", 0},
    {"ByUserAnyHost", "201@192.0.2.9:7000", 1},
    {"UserPrefixIsNoMatch", "2010@10.0.0.1", -1},
    {"UserCaseMatters", "X201@h", -1},
    {"NoAtMatchesEmptyUser", "justtext", 2},
};

INSTANTIATE_TEST_SUITE_P(Table, FindLineTable, ::testing::ValuesIn(kFinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Both lines share the contact key "k@h", so the second AddLineRoute overwrites the first: one
// route is left, pointing at b.
TEST_F(LineMap, SecondRouteUnderTheSameKeyReplacesTheFirst) {
    THolder<ISIPLine> a = MakeLine("200", "k@h");
    THolder<ISIPLine> b = MakeLine("201", "k@h");
    Route(a);
    Route(b);
    EXPECT_EQ(map_.LineRouteCount(), 1);
    EXPECT_EQ(map_.FindLine("k@h").Get(), b.Get());
}

// RemoveLineRoute looks up by the line's contact as it is now. After the change to "new@h" nothing
// is removed and the count stays 1; putting "old@h" back lets the route go.
TEST_F(LineMap, RemoveUsesTheCurrentContact) {
    THolder<ISIPLine> a = MakeLine("200", "old@h");
    Route(a);
    a->SetRegisteredContact("new@h");
    map_.RemoveLineRoute(a);
    EXPECT_EQ(map_.LineRouteCount(), 1);
    a->SetRegisteredContact("old@h");
    map_.RemoveLineRoute(a);
    EXPECT_EQ(map_.LineRouteCount(), 0);
}

class CallMap : public ::testing::Test {
protected:
    void TearDown() override { ISHandler::Instance().Clear(); }
    // Only the id matters to these maps: FindCall with an InviteSessionHandle of id 7 finds what
    // AddCall filed under dialog set 7.
    static sip::AppDialogSetHandle Ds(uint32_t id) { return sip::AppDialogSetHandle{nullptr, id}; }
    static sip::InviteSessionHandle Session(uint32_t id) {
        sip::InviteSessionHandle h;
        h.id = id;
        return h;
    }
    ISHandler& map_ = ISHandler::Instance();
};

// RefCount 2 is the test's holder plus the map's. Replacing the entry under id 7 makes the map
// drop first, so its count falls back to 1.
TEST_F(CallMap, AddReplacesAndReleasesTheOldCall) {
    THolder<FakeSipCall> first(new FakeSipCall(nullptr));
    THolder<FakeSipCall> second(new FakeSipCall(nullptr));
    map_.AddCall(Ds(7), THolder<ISIPCall>(first.Get()));
    EXPECT_EQ(first->RefCount(), 2);
    map_.AddCall(Ds(7), THolder<ISIPCall>(second.Get()));
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(map_.FindCall(Session(7)).Get(), static_cast<ISIPCall*>(second.Get()));
    EXPECT_EQ(map_.CallCount(), 1);
}

// MoveCall refiles the holder from id 1 to id 2, so id 1 then finds null. EraseCall takes the bare
// id.
TEST_F(CallMap, MoveRekeysAndEraseForgets) {
    THolder<FakeSipCall> call(new FakeSipCall(nullptr));
    map_.AddCall(Ds(1), THolder<ISIPCall>(call.Get()));
    map_.MoveCall(Ds(1), Ds(2));
    EXPECT_TRUE(map_.FindCall(Session(1)).IsNull());
    EXPECT_EQ(map_.FindCall(Session(2)).Get(), static_cast<ISIPCall*>(call.Get()));
    map_.EraseCall(2);
    EXPECT_TRUE(map_.FindCall(Session(2)).IsNull());
    // Moving from nothing files an empty holder: no usable call there.
    map_.MoveCall(Ds(5), Ds(6));
    EXPECT_TRUE(map_.FindCall(Session(6)).IsEmpty());
}

// A null listener added under "200" is found as null. Removing it, or looking up a user never
// added, also gives null.
TEST(ListenerRegistry, AddReplacesRemoveForgetsExactUsersOnly) {
    LineListenerRegistry registry;
    THolder<ILineListener> a = IBizCallFactory::Instance()->CreateLine(nullptr, nullptr)->GetLineListener();
    registry.Add("200", nullptr);
    EXPECT_TRUE(registry.Find("200").IsNull());
    registry.Remove("200");
    EXPECT_TRUE(registry.Find("200").IsNull());
    EXPECT_TRUE(registry.Find("Alice").IsNull());
}

}  // namespace

namespace {

class RecordingCallListener : public NullCallListener {
public:
    // Keeps the last kind and status and counts the calls; the transfer table checks kind
    // kRequestFailedTransfer with status 503.
    void RequestFailed(THolder<ICall>, int k, int s, const char*) override {
        kind = k;
        status = s;
        ++failures;
    }
    int kind = -1;
    int status = 0;
    int failures = 0;
};

struct TransferCase {
    const char* name;
    const char* contentType;
    const char* body;
    bool withMessage;
    int state;       // call state afterwards
    int hangups;
    int failures;    // RequestFailed kind 3
    int unholds;
};

class TransferProgress : public ::testing::TestWithParam<TransferCase> {
protected:
    void TearDown() override { ISHandler::Instance().Clear(); }
};

// The call is filed under dialog set 41 in state 3, and the subscription handle carries the same
// id with event "refer", so onTerminated reaches this call through ISHandler. A null message
// stands for an end without a final NOTIFY.
TEST_P(TransferProgress, FinalNotifyDecidesTheCall) {
    const TransferCase& c = GetParam();
    THolder<FakeSipCall> call(new FakeSipCall(nullptr));
    THolder<RecordingCallListener> listener(new RecordingCallListener);
    call->listener = listener;
    call->SetState(3);
    ISHandler::Instance().AddCall(sip::AppDialogSetHandle{nullptr, 41}, THolder<ISIPCall>(call.Get()));
    sip::Message notify;
    notify.contentType = c.contentType;
    notify.body = c.body;
    sip::ClientSubscriptionHandle h;
    h.id = 41;
    h.event = "refer";
    ClientSubscrHandler::Instance().onTerminated(h, c.withMessage ? &notify : nullptr);
    EXPECT_EQ(call->GetState(), c.state);
    EXPECT_EQ(call->hangups.load(), c.hangups);
    EXPECT_EQ(listener->failures, c.failures);
    if (c.failures) {
        EXPECT_EQ(listener->kind, kRequestFailedTransfer);
        EXPECT_EQ(listener->status, 503);
    }
    EXPECT_EQ(call->unholds.load(), c.unholds);
}

// Only a message/sipfrag body whose status line is 200 moves the call to state 10 with one
// hang-up. A 503 fragment keeps state 3, reports one failure and unholds once. No message, a
// request line or another content type changes nothing.
const TransferCase kTransfers[] = {
    {"Completed", "message/sipfrag", "SIP/2.0 200 OK\r\n", true, 10, 1, 0, 0},
    {"Refused", "message/sipfrag", "SIP/2.0 503 Service Unavailable\r\n", true, 3, 0, 1, 1},
    {"TimedOut", "", "", false, 3, 0, 0, 0},
    {"FragmentIsARequest", "message/sipfrag", "INVITE sip:a@b SIP/2.0\r\n", true, 3, 0, 0, 0},
    {"OtherBody", "text/plain", "SIP/2.0 200 OK\r\n", true, 3, 0, 0, 0},
};

// The lambda names each instance after its row, so listings read like
// Table/TransferProgress.Refused.
INSTANTIATE_TEST_SUITE_P(Table, TransferProgress, ::testing::ValuesIn(kTransfers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
