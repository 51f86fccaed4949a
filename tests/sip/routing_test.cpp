// Incoming requests reach the right line, or are refused, with sipp and raw
// UDP as the calling side.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "FakeSipCall.h"
#include "RawPeer.h"
#include "SipTestPeers.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/EngineHooks.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/Stack.h"

using MTObjects::THolder;
using siptest::RawPeer;

namespace {

// Table rows print as their names in test listings.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    return os << row.name;
}

// Guards gCalls. The createCall hook appends under it and Calls() copies under it, so a test reads
// a whole list whichever thread the engine makes calls on.
std::mutex gCallsLock;
// Holds every FakeSipCall the engine asked for, in the order they were made. Tests count it to
// tell whether a request became a call, and TearDown empties it.
std::vector<THolder<FakeSipCall>> gCalls;
// Each new FakeSipCall gets this status as its rejectWith. It starts at 486, which matches the
// invite_expect_486 scenarios, and TearDown puts it back after a test changes it.
int gRejectWith = 486;

class RoutingTest : public ::testing::Test {
protected:
    // The stack comes up on a free loopback port with the third argument false. The stack tests
    // show that false leaves the library's SIP logging off. The hook is installed only after the
    // stack exists.
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        uaPort_ = siptest::FreePort();
        ASSERT_TRUE(Stack::CreateOn("127.0.0.1", uaPort_, false));
        EngineHooks hooks;
        // The listener argument is dropped. rejectWith is copied in before the call is published
        // in gCalls, so changing gRejectWith affects only calls made after the change.
        hooks.createCall = [](THolder<ISIPLine> line, THolder<ICallListener>) {
            THolder<FakeSipCall> call(new FakeSipCall(line));
            call->rejectWith = gRejectWith;
            std::lock_guard<std::mutex> guard(gCallsLock);
            gCalls.push_back(call);
            // The engine gets the same object through its ISIPCall interface, so a test reading
            // gCalls sees the call the engine drove.
            return THolder<ISIPCall>(call.Get());
        };
        SetEngineHooks(hooks);
    }
    void TearDown() override {
        // The stack goes down first. ISHandler is one process-wide instance, so the routes AddLine
        // put there would otherwise reach the next test. The hooks and gRejectWith are reset for
        // the same reason.
        Stack::Shutdown();
        ISHandler::Instance().Clear();
        SetEngineHooks(EngineHooks());
        std::lock_guard<std::mutex> guard(gCallsLock);
        gCalls.clear();
        gRejectWith = 486;
    }

    THolder<ISIPLine> AddLine(const std::string& user, const std::string& contactUser) {
        THolder<ILine> line = IBizCallFactory::Instance()->CreateLine(nullptr, nullptr);
        LineSettings s;
        s.user_ = user;
        s.domain_ = "127.0.0.1";
        line->SetSettings(s);
        THolder<ISIPLine> sipLine(dynamic_cast<ISIPLine*>(line.Get()));
        std::string contact = contactUser + "@127.0.0.1:" + std::to_string(uaPort_);
        sipLine->SetRegisteredContact(contact);
        ISHandler::Instance().AddLineRoute(contact, sipLine);
        return sipLine;
    }

    // Runs sipp from a fresh port against uaPort_, with -s setting the request URI's user. It
    // returns -1 if sipp did not start, else sipp's exit status, where 0 means the expected
    // replies came. On failure it records state, log and trace, and the test goes on.
    int RunCaller(const std::string& scenario, const std::string& user) {
        siptest::ChildProcess sipp;
        if (!siptest::StartSippClient(sipp, scenario, siptest::FreePort(), uaPort_, dir_, {"-s", user})) return -1;
        int rc = sipp.Wait(20000);
        if (rc != 0) ADD_FAILURE() << sipp.State() << "\n" << sipp.Log() << siptest::SippTrace(dir_);
        return rc;
    }

    // Returns a copy taken under the lock, so checks work on a snapshot while the hook may still
    // append.
    static std::vector<THolder<FakeSipCall>> Calls() {
        std::lock_guard<std::mutex> guard(gCallsLock);
        return gCalls;
    }

    std::string dir_;
    int uaPort_ = 0;
};

TEST_F(RoutingTest, WithoutLinesAnInviteIsRefused404) {
    EXPECT_EQ(RunCaller("invite_expect_404.xml", "200"), 0);
    EXPECT_TRUE(Calls().empty());
}

struct RouteCase {
    const char* name;
    // The user part of the request URI that sipp sends.
    const char* requestUser;
    int line;  // index of the line that takes it; -1: refused
};

class RoutingTable : public RoutingTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RoutingTable, InviteReachesTheRightLine) {
    THolder<ISIPLine> lines[] = {AddLine("200", "c200"), AddLine("201", "c201")};
    const RouteCase& c = GetParam();
    EXPECT_EQ(RunCaller(c.line < 0 ? "invite_expect_404.xml" : "invite_expect_486.xml", c.requestUser), 0);
    auto calls = Calls();
    if (c.line < 0) {
        EXPECT_TRUE(calls.empty());
        return;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->Line().Get(), lines[c.line].Get());
    EXPECT_EQ(calls[0]->sessions.load(), 1);
}

const RouteCase kRoutes[] = {
    {"RegisteredContact", "c201", 1},
    {"OtherContactSameUser", "200", 0},
    {"UnknownUser", "999", -1},
};

INSTANTIATE_TEST_SUITE_P(Table, RoutingTable, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// With a single line, even a user matching neither its name nor its contact reaches it, unlike
// UnknownUser in the two-line table.
TEST_F(RoutingTest, SingleLineTakesAnyAddress) {
    THolder<ISIPLine> line = AddLine("200", "c200");
    EXPECT_EQ(RunCaller("invite_expect_486.xml", "somebody"), 0);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->Line().Get(), line.Get());
}

TEST_F(RoutingTest, OptionsIsAnswered) {
    EXPECT_EQ(RunCaller("options_ping.xml", "x"), 0);
    EXPECT_TRUE(Calls().empty());
}

std::string Invite(int uaPort, int peerPort, const std::string& user, const std::string& callId,
                   const std::string& fromTag, const std::string& extra) {
    std::string host = "127.0.0.1:" + std::to_string(uaPort);
    std::string me = "127.0.0.1:" + std::to_string(peerPort);
    return "INVITE sip:" + user + "@" + host + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bK" + callId + "\r\n"
           "From: <sip:caller@" + me + ">;tag=" + fromTag + "\r\n"
           "To: <sip:" + user + "@" + host + ">\r\n"
           "Call-ID: " + callId + "\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:caller@" + me + ">\r\n"
           "Max-Forwards: 70\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

std::string ToTag(const std::string& response) {
    size_t to = response.find("\nTo:");
    size_t tag = response.find("tag=", to);
    size_t end = response.find_first_of(";\r\n", tag + 4);
    return response.substr(tag + 4, end - tag - 4);
}

TEST_F(RoutingTest, InviteWithReplacesMovesTheCallToTheNewDialog) {
    THolder<ISIPLine> line = AddLine("200", "c200");
    gRejectWith = 180;  // the first INVITE rings; the call keeps it
    RawPeer peer;
    peer.Send(Invite(uaPort_, peer.Port(), "c200", "first-call", "ftag1", ""), uaPort_);
    std::string ringing;
    ASSERT_TRUE(peer.WaitResponse(180, "first-call", ringing));
    ASSERT_EQ(Calls().size(), 1u);
    THolder<FakeSipCall> call = Calls()[0];
    sip::AppDialogSetHandle before = call->GetDialogSetHandle();

    // From here the call refuses busy, so the replacing INVITE gets a final reply without the test
    // answering it.
    call->rejectWith = 486;
    // The replaced dialog is named by three values: its Call-ID, the to-tag the stack put in the
    // 180, and the caller's from-tag ftag1.
    std::string replaces = "Replaces: first-call;to-tag=" + ToTag(ringing) + ";from-tag=ftag1\r\n";
    peer.Send(Invite(uaPort_, peer.Port(), "c200", "second-call", "ftag2", replaces), uaPort_);
    std::string busy;
    ASSERT_TRUE(peer.WaitResponse(486, "second-call", busy));
    std::string ended;
    // The replaced session ends.
    EXPECT_TRUE(peer.WaitResponse(480, "first-call", ended));
    // The same call took the new INVITE in a new dialog set; no call was made.
    EXPECT_EQ(Calls().size(), 1u);
    // Two sessions: the ringing one and the replacing one.
    EXPECT_EQ(call->sessions.load(), 2);
    EXPECT_NE(call->GetDialogSetHandle().getId(), before.getId());
}

// A Replaces that names no dialog of ours is "no such call" (RFC 3891): it
// is never taken for a new call of the line.
TEST_F(RoutingTest, ReplacesNamingNoSessionIsRefusedWithoutACall) {
    AddLine("200", "c200");
    RawPeer peer;
    peer.Send(Invite(uaPort_, peer.Port(), "c200", "lonely", "ftag", "Replaces: nosuch;to-tag=a;from-tag=b\r\n"),
              uaPort_);
    std::string refused;
    ASSERT_TRUE(peer.WaitResponse(481, "lonely", refused));
    EXPECT_TRUE(Calls().empty());
}

}  // namespace

namespace {

// The whole road of an incoming call: a line registers at Kamailio, a caller
// dials its user through Kamailio, and the INVITE reaches that line's call.
TEST_F(RoutingTest, CallThroughKamailioReachesTheRegisteredLine) {
    // Kamailio runs on its own free port as registrar and proxy for the line below.
    int registrarPort = siptest::FreePort();
    siptest::ChildProcess kamailio;
    ASSERT_TRUE(siptest::StartKamailio(kamailio, registrarPort, "kpass", dir_)) << kamailio.Log();
    THolder<siptest::RecordingLineListener> listener(new siptest::RecordingLineListener);
    // This line is not routed by hand as AddLine does. The call can reach it only through what its
    // registration set up.
    THolder<ILine> line = IBizCallFactory::Instance()->CreateLine(listener, nullptr);
    AddLine("999", "decoy");  // a second line, so routing must choose
    LineSettings s;
    s.user_ = "bob";
    s.authUser_ = "bob";
    s.authPassword_ = "kpass";
    // The domain is Kamailio's address, so REGISTER goes there with bob and kpass, the password
    // Kamailio was started with.
    s.domain_ = "127.0.0.1:" + std::to_string(registrarPort);
    line->SetSettings(s);
    ASSERT_TRUE(line->Register());
    ASSERT_TRUE(listener->WaitFor("registered", 1, 10000)) << kamailio.Log();
    ASSERT_TRUE(listener->WaitFor("contacts", 1, 2000));
    EXPECT_EQ(listener->Events("contacts")[0].value, 0);

    siptest::ChildProcess sipp;
    // sipp dials bob at Kamailio's port, not at uaPort_. Kamailio must forward the INVITE to bob's
    // registered contact.
    ASSERT_TRUE(siptest::StartSippClient(sipp, "invite_expect_486.xml", siptest::FreePort(), registrarPort, dir_,
                                         {"-s", "bob"})) << sipp.Log();
    EXPECT_EQ(sipp.Wait(20000), 0) << sipp.State() << "\n"
                                   << sipp.Log() << siptest::SippTrace(dir_) << "--- kamailio ---\n"
                                   << kamailio.Log();
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    // GetLine() leads from the call's ISIPLine back to the ILine, so it can be compared with the
    // registered line rather than the decoy.
    EXPECT_EQ(calls[0]->Line()->GetLine().Get(), line.Get());
    EXPECT_TRUE(line->Unregister());
}

}  // namespace

namespace {

// An out-of-dialog NOTIFY handler that records the To user and the body. It then responds with
// answer, unless answer is 0.
class NotifyCatcher : public sip::OutOfDialogHandler {
public:
    void onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::Message& request) override {
        toUser = request.to.uri.user;
        body = request.body;
        if (answer) h.ua->respond(h, answer);
    }
    int answer = 200;
    std::string toUser;
    std::string body;
};

struct OodCase {
    const char* name;
    bool installed;
    int handlerAnswer;  // 0: the handler leaves it unanswered
    // The status the raw peer must receive for Call-ID ood-1.
    int expected;
};

class OutOfDialog : public RoutingTest, public ::testing::WithParamInterface<OodCase> {};

// Installing a null handler removes any NOTIFY handler, which is the NoHandler row.
TEST_P(OutOfDialog, NotifyReachesItsHandlerAndIsAnswered) {
    NotifyCatcher catcher;
    catcher.answer = GetParam().handlerAnswer;
    NotifyCatcher* handler = GetParam().installed ? &catcher : nullptr;
    // The handler table belongs to the stack's dum, so it is changed on the stack thread through
    // Execute.
    Stack::Execute([&] { Stack::Instance()->dum->addOutOfDialogHandler("NOTIFY", handler); });
    RawPeer peer;
    std::string me = "127.0.0.1:" + std::to_string(peer.Port());
    // Content-Length 23 covers the body "Messages-Waiting: yes\r\n": 21 characters plus CR and LF.
    std::string notify = "NOTIFY sip:200@127.0.0.1:" + std::to_string(uaPort_) + " SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bKood\r\n"
                         "From: <sip:pbx@" + me + ">;tag=o1\r\nTo: <sip:200@127.0.0.1>\r\n"
                         "Call-ID: ood-1\r\nCSeq: 1 NOTIFY\r\nEvent: message-summary\r\n"
                         "Subscription-State: active\r\nMax-Forwards: 70\r\n"
                         "Content-Type: application/simple-message-summary\r\nContent-Length: 23\r\n\r\n"
                         "Messages-Waiting: yes\r\n";
    peer.Send(notify, uaPort_);
    std::string answer;
    EXPECT_TRUE(peer.WaitResponse(GetParam().expected, "ood-1", answer)) << answer;
    // The catcher lives in this function's frame, so it is removed before the function returns.
    Stack::Execute([] { Stack::Instance()->dum->addOutOfDialogHandler("NOTIFY", nullptr); });
    if (GetParam().installed) {
        EXPECT_EQ(catcher.toUser, "200");
        EXPECT_EQ(catcher.body, "Messages-Waiting: yes\r\n");
    }
}

// The test expects 200 when the handler answers, 500 when it leaves the request unanswered, and
// 405 when no handler is installed.
const OodCase kOod[] = {
    {"Answered", true, 200, 200},
    {"LeftUnanswered", true, 0, 500},
    {"NoHandler", false, 0, 405},
};

INSTANTIATE_TEST_SUITE_P(Table, OutOfDialog, ::testing::ValuesIn(kOod),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
