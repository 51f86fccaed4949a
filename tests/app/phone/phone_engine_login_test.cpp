// Login, logout, stop and the line events of the phone engine, against fakes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "PhoneEngineFixture.h"
#include "app/LogFile.h"
#include "app/core/PhoneErrors.h"
#include "app/phone/IPresenceCollector.h"
#include "engine/mtobjects/PresenceInfo.h"
#include "platform/Log.h"

using MTObjects::THolder;
using phone_test::FakeLine;
using phone_test::PhoneEngineFixture;

namespace {

class LoginTest : public PhoneEngineFixture {};

// Checks what the fixture's Initialize left behind: the fake window holds the engine's own GUI
// event object, the line has a content handler factory, and the line and global settings carry the
// fixture's defaults, with the status still not connected.
TEST_F(LoginTest, InitializeHandsTheWindowItsEventsAndMakesAConfiguredLine) {
    EXPECT_EQ(gui.Handler(), &Engine().GetGuiEvents());
    EXPECT_TRUE(CurrentLine().HasContentHandlerFactory());
    // s is a local copy of the line settings. The SIP port is checked on the global settings
    // below, not here.
    LineSettings s = Engine().GetSettings();
    EXPECT_EQ(s.domain_, "TevraPhoneSystem");
    EXPECT_EQ(s.stunAddr_, "stun.global.test");
    EXPECT_TRUE(s.useLocalIP_);
    EXPECT_EQ(s.maxRegistrationTime_, 120);
    EXPECT_EQ(s.maxRegistrationRetryTime_, 900);
    EXPECT_EQ(Engine().GetGlobalSettings().getSipPort(), 5060);
    EXPECT_EQ(Engine().GetStatus()->GetState(), kPhoneNotConnected);
}

// No fixture here. Each case builds its own PhoneEngineMachinery, so the window lookup, the line
// factory and the stack start can each be made to fail on their own. Only the case where all three
// work expects Initialize to return true.
TEST(PhoneEngineStart, FailsWithoutAWindowOrALineAndWhenTheStackThrows) {
    phone_test::Journal journal;
    phone_test::FakeGui gui(journal);
    struct Case {
        const char* name;
        bool window;
        bool line;
        bool stackThrows;
        bool expected;
    };
    for (const Case& c : {Case{"all there", true, true, false, true}, Case{"no window", false, true, false, false},
                          Case{"no line", true, false, false, false}, Case{"stack throws", true, true, true, false}}) {
        SCOPED_TRACE(c.name);
        // Keeps a holder for every fake line made, so the case can release it at its end. The
        // engine gets a second THolder on the same pointer.
        std::vector<THolder<FakeLine>> lines;
        PhoneEngineMachinery m;
        m.findGui = [&] { return c.window ? &gui : nullptr; };
        m.createLine = [&] {
            // An empty holder stands for a line that could not be made.
            if (!c.line) return THolder<ILine>();
            lines.emplace_back(new FakeLine(journal, "line"));
            return THolder<ILine>(lines.back().Get());
        };
        // The bool is the SIP logging switch (see the next test). This case ignores it and only
        // decides whether the start throws.
        m.startStack = [&](bool) {
            if (c.stackThrows) throw std::runtime_error("port taken");
        };
        {
            // The inner scope destroys the engine before the case ends, while the lambdas'
            // captures (gui, lines, c) are still alive.
            PhoneEngine engine(m);
            EXPECT_EQ(engine.Initialize(5070, 30000, 30019, "", 60, 60), c.expected);
            // A stack that failed still leaves a line behind.
            EXPECT_EQ(!engine.GetLine().IsEmpty(), c.window && c.line);
            // Released inside the scope, before the engine is destroyed.
            for (auto& line : lines) line->Release();
        }
    }
}

// The SIP library's log follows the program's LoggingLevel (through the
// engine's log file), and a start that fails says why.
TEST(PhoneEngineStart, TheSipLogFollowsTheLogLevelAndAFailedStartIsExplained) {
    // The default machinery sets no log level of its own, so the SIP logging switch must come from
    // the log file attached below.
    EXPECT_FALSE(PhoneEngineMachinery::Default().logLevel) << "the product's engine follows its log file";
    phone_test::Journal journal;
    phone_test::FakeGui gui(journal);
    std::vector<std::string> logged;
    // Every platform log line is captured into logged. The sink is reset at the end so later tests
    // do not write into this vector after it is gone.
    platform::SetLogSink([&](int, const std::string& line) { logged.push_back(line); });
    // From the check at the end of the loop: level 1 expects SIP logging off, and levels 2 and 3
    // expect it on.
    for (int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        std::vector<THolder<FakeLine>> lines;
        PhoneEngineMachinery m;
        m.findGui = [&] { return &gui; };
        m.createLine = [&] {
            lines.emplace_back(new FakeLine(journal, "line"));
            return THolder<ILine>(lines.back().Get());
        };
        // -1 means startStack never ran. After Initialize it must be 0 or 1.
        int sipLogging = -1;
        m.startStack = [&](bool on) {
            sipLogging = on ? 1 : 0;
            // Throwing after recording the switch makes every level a failed start, so the logging
            // flag and the failure message are both checked on one call.
            throw std::runtime_error("cannot open SIP transports on port 5070");
        };
        CLogFile log;
        log.SetLevel(level);
        {
            PhoneEngine engine(m);
            // Attached before Initialize so its level can decide the SIP logging switch, and
            // detached before the engine goes away.
            engine.SetLogFile(&log);
            // Cleared so only this Initialize's output is searched for the explanation.
            logged.clear();
            EXPECT_FALSE(engine.Initialize(5070, 30000, 30019, "", 60, 60));
            engine.SetLogFile(nullptr);
            for (auto& line : lines) line->Release();
        }
        // Worked example: level 1 gives 0, and levels 2 and 3 give 1.
        EXPECT_EQ(sipLogging, level > 1 ? 1 : 0);
        // The window hears the failed start as error kPhoneErrNotStarted. The journal is cleared
        // below, so each level must report it again.
        EXPECT_TRUE(journal.Has("gui error " + std::to_string(kPhoneErrNotStarted)));
        journal.Clear();
        // The exception's text must appear in the log right after "did not start: ".
        bool explained = false;
        for (const std::string& line : logged)
            if (line.find("did not start: cannot open SIP transports on port 5070") != std::string::npos) explained = true;
        EXPECT_TRUE(explained);
    }
    platform::SetLogSink(nullptr);
}

// preRegisterPhone turns LoginParams into line settings. A port of 0 becomes 5060 on both the
// proxy and the domain. A tunnel address replaces only the proxy, while the domain keeps the
// server with its port. An account login uses authId as the auth user instead of the user "201".
TEST_F(LoginTest, LoginFillsProxyDomainAndCredentials) {
    struct Case {
        const char* name;
        int port;
        const char* tunnel;
        bool byPassword;
        const char* proxy;
        const char* domain;
        const char* authUser;
    };
    const Case cases[] = {
        {"port 0 means 5060", 0, "", false, "pbx.test:5060", "pbx.test:5060", "201"},
        {"own port", 5080, "", false, "pbx.test:5080", "pbx.test:5080", "201"},
        {"tunnel is the proxy", 5080, "127.0.0.1:5090", false, "127.0.0.1:5090", "pbx.test:5080", "201"},
        {"account login", 0, "", true, "pbx.test:5060", "pbx.test:5060", "acct-7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Login() is the fixture's base login. Its user and password appear in the checks below as
        // "201" and "1234".
        LoginParams login = Login();
        login.port = c.port;
        login.tunnelAddress = c.tunnel;
        login.authByPassword = c.byPassword;
        // authId is set in every case, but only the byPassword case shows it as the auth user.
        login.authId = "acct-7";
        Engine().preRegisterPhone(login);
        LineSettings s = CurrentLine().GetSettings();
        EXPECT_EQ(s.proxyAddr_, c.proxy);
        EXPECT_EQ(s.domain_, c.domain);
        EXPECT_EQ(s.authUser_, c.authUser);
        EXPECT_EQ(s.user_, "201");
        EXPECT_EQ(s.authPassword_, "1234");
        EXPECT_EQ(s.authByPassword_, c.byPassword);
        // The user agent is the engine's constant, whatever the login.
        EXPECT_EQ(s.userAgent, PhoneEngine::kUserAgent);
    }
}

// A STUN check starts only for a fresh login with useLocalIP off and a non-empty server, and the
// status then becomes kPhoneDiscovering. Other fresh logins reset the status to not connected. A
// renewal (presenceOnly and resubscribe both set) keeps whatever status it found.
TEST_F(LoginTest, StunCheckStartsOnlyWhenTheLoginNeedsOne) {
    struct Case {
        const char* name;
        bool useLocalIP;
        const char* stun;
        bool renewal;
        bool checks;
    };
    const Case cases[] = {
        {"behind NAT", false, "stun.test", false, true},
        {"local address", true, "stun.test", false, false},
        {"no server", false, "", false, false},
        {"renewal keeps the line as it is", false, "stun.test", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.Clear();
        LoginParams login = Login();
        login.useLocalIP = c.useLocalIP;
        login.stunServer = c.stun;
        login.presenceOnly = c.renewal;
        login.resubscribe = c.renewal;
        // Captured so the renewal case can show that its status did not change.
        const int before = Engine().GetStatus()->GetState();
        Engine().preRegisterPhone(login);
        EXPECT_EQ(journal.Ends(" stun check"), c.checks);
        EXPECT_EQ(Engine().GetStatus()->GetState(),
                  c.checks ? kPhoneDiscovering : c.renewal ? before : kPhoneNotConnected);
    }
}

// Each ordinary login gets a new line object. A renewal reuses the current one, compared here by
// pointer.
TEST_F(LoginTest, ANewLoginReplacesTheLineAndARenewalKeepsIt) {
    LoginParams login = Login();
    Engine().preRegisterPhone(login);
    ILine* first = Engine().GetLine().Get();
    Engine().preRegisterPhone(login);
    ILine* second = Engine().GetLine().Get();
    EXPECT_NE(first, second);
    login.presenceOnly = login.resubscribe = true;
    Engine().preRegisterPhone(login);
    EXPECT_EQ(Engine().GetLine().Get(), second);
}

// postRegisterPhone sends, in order, register, a presence subscription for "#any-dn#" with 120 and
// the transport, then the MWI subscription. An account login sends only register. Presence-only
// skips register and reports kPhonePresenceOnly instead of kPhoneConnecting. Each case expects
// exactly one status report, with code 0.
TEST_F(LoginTest, PostLoginRegistersSubscribesAndReportsTheStatus) {
    struct Case {
        const char* name;
        bool presenceOnly;
        bool resubscribe;
        bool byPassword;
        bool tcp;
        std::vector<std::string> lineOps;
        int status;
    };
    const Case cases[] = {
        {"ordinary", false, false, false, false,
         {"register", "subscribe presence #any-dn# 120 udp", "subscribe mwi 120 udp"}, kPhoneConnecting},
        {"over tcp", false, false, false, true,
         {"register", "subscribe presence #any-dn# 120 tcp", "subscribe mwi 120 tcp"}, kPhoneConnecting},
        {"account login subscribes nothing", false, false, true, false, {"register"}, kPhoneConnecting},
        {"presence only", true, false, false, false,
         {"subscribe presence #any-dn# 120 udp", "subscribe mwi 120 udp"}, kPhonePresenceOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginParams login = Login();
        login.presenceOnly = c.presenceOnly;
        login.resubscribe = c.resubscribe;
        login.authByPassword = c.byPassword;
        login.useTCP = c.tcp;
        Engine().preRegisterPhone(login);
        // Cleared after preRegisterPhone so only postRegisterPhone's line operations are compared.
        journal.Clear();
        Engine().postRegisterPhone(login);
        std::vector<std::string> ops;
        // Line entries read "<line name> <operation>". Cutting at the first space leaves the
        // operation.
        for (const std::string& e : journal.With("line")) ops.push_back(e.substr(e.find(' ') + 1));
        EXPECT_EQ(ops, c.lineOps);
        EXPECT_EQ(journal.With("gui status"),
                  std::vector<std::string>{"gui status " + std::to_string(c.status) + " code=0"});
    }
}

// The fake line answers from inside its own register call, before postRegisterPhone returns. The
// final state must be that answer (registered, or refused with 503), not the kPhoneConnecting a
// login normally leaves.
TEST_F(LoginTest, AnAnswerArrivingBeforeRegisterReturnsIsNotOverwritten) {
    for (bool success : {true, false}) {
        SCOPED_TRACE(success ? "registered at once" : "refused at once");
        LoginParams login = Login();
        Engine().preRegisterPhone(login);
        // The current line's holder, so the answer is not ignored as coming from an old line.
        THolder<ILine> line = Engine().GetLine();
        CurrentLine().onRegister = [&] {
            if (success) Engine().registered(line);
            else Engine().unregistered(line, 503);
        };
        Engine().postRegisterPhone(login);
        EXPECT_EQ(Engine().GetStatus()->GetState(), success ? kPhoneRegistered : kPhoneNotConnectedReason);
        // Reset so the lambda, which refers to loop locals, cannot run after they are gone.
        CurrentLine().onRegister = nullptr;
    }
}

// With a tunnel address set, postRegisterPhone checks the last tunnel report. Both flags at -1, or
// both at 1, mean no wait. A 0 in either flag makes it sleep 5000 ms in total. In every case
// register is still sent afterwards.
TEST_F(LoginTest, TheRegistrationWaitsAtMostFiveSecondsForTheTunnel) {
    struct Case {
        const char* name;
        int svcRunning;
        int connected;
        unsigned slept;
    };
    const Case cases[] = {
        {"both unknown count as up", -1, -1, 0},
        {"up", 1, 1, 0},
        {"service down", 0, 1, 5000},
        {"tunnel down", 1, 0, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelInfo info;
        info.svcRunning = c.svcRunning;
        info.connected = c.connected;
        // The report is stored before the login, so postRegisterPhone reads it.
        Engine().tunnel_info(info);
        LoginParams login = Login();
        login.tunnelAddress = "127.0.0.1:5090";
        Engine().preRegisterPhone(login);
        sleptMs = 0;
        journal.Clear();
        Engine().postRegisterPhone(login);
        EXPECT_EQ(sleptMs.load(), c.slept);
        // substr(6) drops the line name and its space (as in "line1 ", see the bridge test). After
        // any wait, register is still the first line operation.
        EXPECT_EQ(journal.With("line").front().substr(6), "register");
    }
}

// Before the tunnel has reported anything its state is not known to be up:
// the first login through it waits for the report (here it arrives during
// the wait, after a second) and registers once it came; with no report at
// all it waits the whole five seconds.
TEST_F(LoginTest, TheFirstLoginThroughTheTunnelWaitsForItsFirstReport) {
    struct Case {
        const char* name;
        // Counts the fixture's simulated sleeps. Ten sleeps adding up to 1000 ms means 100 ms per
        // sleep here, so the full 5000 ms is fifty sleeps.
        int reportAfterSleeps;  // -1: no report
        unsigned slept;
    };
    const Case cases[] = {{"report after a second", 10, 1000}, {"no report", -1, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding the fixture gives an engine that has had no tunnel report, which the previous
        // case's report would otherwise supply.
        TearDown();
        SetUp();
        int sleeps = 0;
        LoginParams login = Login();
        login.tunnelAddress = "127.0.0.1:5090";
        Engine().preRegisterPhone(login);
        sleptMs = 0;
        journal.Clear();
        // Checked at the moment register goes out: the wait must end right after the report
        // arrives, not run on to five seconds.
        CurrentLine().onRegister = [&] { EXPECT_EQ(sleptMs.load(), c.slept); };
        // Called on every simulated sleep, so the report arrives in the middle of the wait.
        sleepHook = [&] {
            if (++sleeps != c.reportAfterSleeps) return;
            TunnelInfo info;
            info.svcRunning = 1;
            info.connected = 1;
            Engine().tunnel_info(info);
        };
        Engine().postRegisterPhone(login);
        // Both hooks refer to loop locals, so they are cleared before those go out of scope.
        sleepHook = nullptr;
        CurrentLine().onRegister = nullptr;
        EXPECT_EQ(sleptMs.load(), c.slept);
        EXPECT_EQ(journal.With("line").front().substr(6), "register");
    }
}

// A fake collector that records tuple ids from OnPresence and counts Refresh and Notify calls.
// Clear and GetEntryFlag do nothing.
class CountingCollector : public IPresenceCollector {
public:
    void OnPresence(const PresenceInfo& info) override { tuples.push_back(info.id); }
    void Refresh() override { ++refreshes; }
    void Clear() override {}
    bool GetEntryFlag(std::string) override { return false; }
    void Notify() override { ++notifies; }
    std::vector<std::string> tuples;
    int refreshes = 0;
    int notifies = 0;
};

// registered() sets the registered flag and the state kPhoneRegistered and notifies the collector
// once. unregistered() moves to kPhoneNotConnectedReason and keeps the code it was given. Presence
// tuples reach OnPresence, and presenceUpdateDone causes one Refresh.
TEST_F(LoginTest, LineEventsMoveTheStatusAndReachTheCollector) {
    CountingCollector collector;
    // Events before a collector exists go nowhere.
    Engine().presenceUpdate(PresenceInfo{});
    Engine().presenceUpdateDone();
    // Set only after the calls above. Since the checks below find one tuple and one refresh, those
    // earlier events were dropped, not held for a later collector.
    Engine().setPresenceCollector(&collector);

    LoginParams login = Login();
    Engine().preRegisterPhone(login);
    THolder<ILine> line = Engine().GetLine();
    Engine().registered(line);
    EXPECT_TRUE(Engine().isRegistered());
    EXPECT_EQ(Engine().GetStatus()->GetState(), kPhoneRegistered);
    EXPECT_EQ(collector.notifies, 1);

    Engine().unregistered(line, 403);
    EXPECT_FALSE(Engine().isRegistered());
    EXPECT_EQ(Engine().GetStatus()->GetState(), kPhoneNotConnectedReason);
    EXPECT_EQ(Engine().GetStatus()->GetCode(), 403);

    PresenceInfo tuple;
    tuple.id = "Dn1";
    Engine().presenceUpdate(tuple);
    Engine().presenceUpdateDone();
    EXPECT_EQ(collector.tuples, std::vector<std::string>{"Dn1"});
    EXPECT_EQ(collector.refreshes, 1);
    // Detached before the collector, a local, is destroyed.
    Engine().setPresenceCollector(nullptr);
}

// Events that carry the holder of a line a later login replaced are ignored: nothing is journaled,
// and stunCheckFailed returns 0. In presence-only mode, unregistered() keeps kPhonePresenceOnly
// and tells the window nothing.
TEST_F(LoginTest, EventsOfAnOldLineAndUnregisteredInPresenceOnlyChangeNothing) {
    LoginParams login = Login();
    Engine().preRegisterPhone(login);
    // Holding this keeps the first line alive, so its holder can still be passed in after the
    // second login replaces it.
    THolder<ILine> old = Engine().GetLine();
    Engine().preRegisterPhone(login);
    journal.Clear();
    Engine().registered(old);
    Engine().unregistered(old, 500);
    EXPECT_EQ(Engine().stunCheckFailed(old), 0);
    EXPECT_TRUE(journal.Entries().empty());

    login.presenceOnly = true;
    Engine().preRegisterPhone(login);
    Engine().postRegisterPhone(login);
    ASSERT_EQ(Engine().GetStatus()->GetState(), kPhonePresenceOnly);
    journal.Clear();
    Engine().unregistered(Engine().GetLine(), 0);
    EXPECT_EQ(Engine().GetStatus()->GetState(), kPhonePresenceOnly);
    EXPECT_TRUE(journal.With("gui").empty());
}

// stunCheckFailed returns 10 while attempts remain and 0 once they run out. Traced with
// stunAttempts 2: three calls return 10, 10, 0 and report left=2, 1, 0, each time with the login's
// STUN server.
TEST_F(LoginTest, StunResultsCountAttemptsAndReportTheLoginsServer) {
    LoginParams login = Login();
    login.useLocalIP = false;
    login.stunServer = "stun.login.test";
    login.stunAttempts = 2;
    Engine().preRegisterPhone(login);
    // The fake line, whose settings the test edits directly to set up the STUN state the engine
    // then reads.
    FakeLine& line = CurrentLine();
    THolder<ILine> holder = Engine().GetLine();

    // Failed checks: the window hears of each with the login's server.
    EXPECT_EQ(Engine().stunCheckFailed(holder), 10);
    EXPECT_EQ(Engine().stunCheckFailed(holder), 10);
    EXPECT_EQ(Engine().stunCheckFailed(holder), 0);
    EXPECT_EQ(journal.With("gui stun"),
              (std::vector<std::string>{"gui stun failed stun.login.test left=2", "gui stun failed stun.login.test left=1",
                                        "gui stun failed stun.login.test left=0"}));

    // A result that is not a success only counts down.
    LineSettings s = line.GetSettings();
    // State 3 is handled as not a success. With one attempt left, the first result returns 10 and
    // counts the attempts down to 0. The next result, with none left, returns 30.
    s.stunState = 3;
    s.stunAttempts = 1;
    line.SetSettings(s);
    EXPECT_EQ(Engine().stunCheckResult(holder, "203.0.113.5", 5060), 10);
    EXPECT_EQ(line.GetSettings().stunAttempts, 0);
    EXPECT_EQ(Engine().stunCheckResult(holder, "203.0.113.5", 5060), 30);

    s = line.GetSettings();
    // State 4 is handled as a success. The window gets the reported address and port, the attempts
    // are set to 5 (not the login's 2), and getStunState reports 4.
    s.stunState = 4;
    line.SetSettings(s);
    journal.Clear();
    EXPECT_EQ(Engine().stunCheckResult(holder, "203.0.113.5", 5062), 30);
    EXPECT_EQ(journal.With("gui"), std::vector<std::string>{"gui stun ok 203.0.113.5:5062 left=0"});
    EXPECT_EQ(line.GetSettings().stunAttempts, 5);
    EXPECT_EQ(Engine().getStunState(), 4);
}

// UnregisterPhone always clears the line and sends both unsubscribes. Only a line that counts as
// registered also hangs up its calls, frees the window's line and sends unregister. A second call,
// with no line left, does nothing.
TEST_F(LoginTest, LogoutDropsCallsOnlyOfARegisteredLine) {
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "never registered");
        LoginParams login = Login();
        Engine().preRegisterPhone(login);
        FakeLine& line = CurrentLine();
        // The fake's registration flag is what decides each case here, not a registered() event.
        line.registeredFlag = registered;
        // Puts a call named "in1" in slot 1, the slot GetCall(1) checks below.
        auto call = IncomingCall(1, "in1");
        journal.Clear();
        Engine().UnregisterPhone();
        EXPECT_TRUE(Engine().GetLine().IsNull());
        EXPECT_EQ(journal.Has("in1 hangup"), registered);
        // The dropped call leaves the engine's lines, so its end would never
        // reach the window: the window's line is freed with it (no ghost
        // "Connected" line after the next login).
        EXPECT_EQ(journal.Has("gui reset line=1"), registered);
        EXPECT_EQ(journal.Ends(" unregister"), registered);
        EXPECT_TRUE(journal.Ends(" unsubscribe presence #any-dn#"));
        EXPECT_TRUE(journal.Ends(" unsubscribe mwi"));
        EXPECT_EQ(Engine().GetCall(1).IsNull(), registered);
        call->Forget();
        // Nothing left to log out of.
        journal.Clear();
        Engine().UnregisterPhone();
        EXPECT_TRUE(journal.Entries().empty());
    }
}

// Stop hangs up the connected call, frees its slot, waits for the unregister and posts "dispatcher
// event 3 0" as its last act. A silent registrar costs 3000 ms more of sleeping (3200 against
// 200), which is the three-second limit. The line itself is kept.
TEST_F(LoginTest, StopHangsUpWaitsForTheRegistrarAtMostThreeSecondsAndPostsTheEnd) {
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "registrar answers" : "registrar silent");
        LoginParams login = Login();
        Engine().preRegisterPhone(login);
        FakeLine& line = CurrentLine();
        line.registeredFlag = true;
        line.unregisterAnswers = answers;
        auto call = IncomingCall(0, "in0", CallStateConnected);
        journal.Clear();
        sleptMs = 0;
        Engine().Stop();
        EXPECT_TRUE(journal.Has("in0 hangup"));
        EXPECT_TRUE(Engine().GetCall(0).IsNull());
        EXPECT_EQ(sleptMs.load(), answers ? 200u : 3200u);
        EXPECT_EQ(journal.Entries().back(), "dispatcher event 3 0");
        // The line stays for the shutdown that follows.
        EXPECT_FALSE(Engine().GetLine().IsNull());
        call->Forget();
    }
}

TEST_F(LoginTest, SettingsOperationsReachTheLine) {
    // The three flags are combined into a mask of DTMF types, and the payload is stored as given.
    Engine().setDtmfOptions(true, false, true, 96);
    EXPECT_EQ(CurrentLine().GetSettings().dtmfType_, kDtmfRfc2833 | kDtmfSipInfo);
    EXPECT_EQ(CurrentLine().GetSettings().dtmfPayload_, 96);
    Engine().setDtmfOptions(false, true, false, 101);
    EXPECT_EQ(CurrentLine().GetSettings().dtmfType_, kDtmfInBand);
    Engine().setCodecs({"PCMA", "GSM"});
    EXPECT_EQ(CurrentLine().GetSettings().codecs, (std::vector<std::string>{"PCMA", "GSM"}));
    TunnelInfo info;
    info.localBridgeName = "desk";
    // The bridge name and port reach the line. A null last argument shows as "(none)".
    Engine().configureBridge(info, 5090, nullptr);
    EXPECT_TRUE(journal.Has("line1 tunnel desk 5090 (none)"));
}

// tunnel_info stores its report and passes it to the window. expired(info) reaches the window but
// leaves the stored record alone. expired on a name reports a finished subscription, and
// message_waiting reports the counts as "2/8".
TEST_F(LoginTest, TunnelAndSubscriptionEventsReachTheWindow) {
    TunnelInfo info;
    info.svcRunning = 1;
    info.connected = 0;
    Engine().tunnel_info(info);
    EXPECT_EQ(Engine().GetTunnelInfo().connected, 0);
    info.connected = 1;
    Engine().expired(info);
    // The record kept is the last report, not the ended subscription's.
    EXPECT_EQ(Engine().GetTunnelInfo().connected, 0);
    Engine().expired("#any-dn#");
    Engine().message_waiting(2, 8);
    EXPECT_EQ(journal.With("gui"),
              (std::vector<std::string>{"gui tunnel running=1 connected=0", "gui tunnel running=1 connected=1",
                                        "gui subscription finished", "gui messages 2/8"}));
}

// A tunnel that comes back after it was reported down may lead to a far
// service that lost the calls' relays: every call in a slot is asked to offer
// its media again, once. A tunnel that was never reported down, or that only
// goes down, asks nothing.
TEST_F(LoginTest, TheCallsOfferTheirMediaAgainWhenTheTunnelComesBack) {
    struct Case {
        const char* name;
        // -1 is an unknown state, which does not count as down.
        std::vector<int> reports;  // connected flags, in order
        // Each time the tunnel goes from reported down to up counts once. So {0,1,0,1} gives 2,
        // and {0,0,1,1} gives 1.
        size_t refreshes;          // per call
    };
    const Case cases[] = {
        {"first report up", {1}, 0},         {"up, up again", {1, 1}, 0},
        {"up, down", {1, 0}, 0},             {"up, down, up", {1, 0, 1}, 1},
        {"down, down, up, up", {0, 0, 1, 1}, 1}, {"down, up, down, up", {0, 1, 0, 1}, 2},
        {"up, unknown, up", {1, -1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture in each case, so no earlier case's tunnel history counts.
        TearDown();
        SetUp();
        LoginParams login = Login();
        Engine().preRegisterPhone(login);
        auto first = IncomingCall(0, "a", CallStateConnected);
        // Slots 0 and 2, so the check covers more than the first slot.
        auto second = IncomingCall(2, "b", CallStateConnected);
        journal.Clear();
        for (int connected : c.reports) {
            TunnelInfo info;
            info.svcRunning = 1;
            info.connected = connected;
            Engine().tunnel_info(info);
        }
        EXPECT_EQ(journal.With("a refresh media").size(), c.refreshes);
        EXPECT_EQ(journal.With("b refresh media").size(), c.refreshes);
    }
}

// A tunnel that comes back after it was reported down has the phone register
// again at once, rather than when its registration's retry timer fires; a
// line no login asked to register (desk phone mode, or a login still waiting
// for the tunnel) is left alone.
TEST_F(LoginTest, ThePhoneRegistersAgainWhenTheTunnelComesBack) {
    struct Case {
        const char* name;
        bool presenceOnly;
        bool registerSent;  // the login's REGISTER went out before the reports
        std::vector<int> reports;
        // Counts only "renew registration" operations after the journal is cleared, so the login's
        // own register is not counted.
        size_t registrations;  // after the login's own
    };
    const Case cases[] = {
        {"up, down, up", false, true, {1, 0, 1}, 1},
        {"down twice, up twice", false, true, {0, 0, 1, 1}, 1},
        {"two outages", false, true, {0, 1, 0, 1}, 2},
        {"never down", false, true, {1, 1, -1, 1}, 0},
        {"down only", false, true, {1, 0}, 0},
        {"login waiting for the tunnel", false, false, {0, 1}, 0},
        {"desk phone", true, false, {1, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        LoginParams login = Login();
        login.presenceOnly = c.presenceOnly;
        login.tunnelAddress = "127.0.0.1:5090";
        Engine().preRegisterPhone(login);
        // The up report first keeps the login from waiting for the tunnel and gives a known up
        // state for the reports that follow. Without it (the waiting and desk phone cases), no
        // REGISTER went out, and no down-then-up renews anything.
        if (c.registerSent) {
            TunnelInfo up;
            up.svcRunning = 1;
            up.connected = 1;
            Engine().tunnel_info(up);
            Engine().postRegisterPhone(login);
        }
        journal.Clear();
        for (int connected : c.reports) {
            TunnelInfo info;
            info.svcRunning = 1;
            info.connected = connected;
            Engine().tunnel_info(info);
        }
        EXPECT_EQ(journal.With("line").size(), c.registrations);
        // Every line operation after the login must be a registration renewal and nothing else.
        for (const std::string& line : journal.With("line")) EXPECT_EQ(line.substr(6), "renew registration");
    }
}

}  // namespace
