// The engine's events into the window: errors, call states and history,
// status changes, the STUN answers and the number handed over at start.
#include <cstdlib>
#include <ctime>

#include "tests/ui/model/PhoneGuiFixture.h"

namespace {

// One OnError code and what it should bring: the text, the count of busy tones, and whether the
// login dialog is posted.
struct ErrorCase {
    int code;
    const char* text;  // the status line after it; null: unchanged
    size_t busyTones;
    bool loginDialog;
};

}  // namespace

// A call refused or ended plays the busy tone after its text; the notices
// about the phone's own start and sound devices play none, as a call may be
// going on through them.
TEST_F(PhoneGuiTest, EveryErrorCodeShowsItsTextAndACallFailurePlaysTheBusyTone) {
    // Codes 0, 19 and -1 leave the status line as it was but still play the busy tone once. Codes
    // 5 and 9 play it twice, and codes 15 to 17 not at all. Codes 2 and 14 also post the login
    // dialog.
    const ErrorCase cases[] = {
        {0, nullptr, 1, false},
        {1, "Invalid Extension", 1, false},
        {2, "Login failed: Invalid Pin", 1, true},
        {3, "Server unreachable", 1, false},
        {4, "Destination not found", 1, false},
        {5, "Destination is busy", 2, false},
        {6, "No Answer", 1, false},
        {7, "Forbidden", 1, false},
        {8, "Unsupported Media", 1, false},
        {9, "Not Available", 2, false},
        {10, "Not implemented", 1, false},
        {11, "Terminated", 1, false},
        {12, "Server Failure", 1, false},
        {13, "Stun Server Error: Port is not resolved", 1, false},
        {14, "Authentication failed", 1, true},
        {15, "Phone did not start: SIP or RTP port in use?", 0, false},
        {16, "No sound device: calls have no sound", 0, false},
        {17, "Sound device gone: using the default", 0, false},
        {18, "Call failed: no RTP port could be opened", 1, false},
        {19, nullptr, 1, false},
        {-1, nullptr, 1, false},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.code);
        // Sets the status line to "Connecting..." before each code, so an unchanged line compares
        // against that text.
        Status(kPhoneConnecting);
        trace.Clear();
        gui->OnError(c.code);
        EXPECT_EQ(trace.Count("h:DoPlayBusy"), c.busyTones);
        EXPECT_EQ(gui->GetStatusLine(), c.text ? c.text : "Connecting...");
        if (c.text) {
            EXPECT_EQ(trace.Count(std::string("log:PhoneGui::OnError(") + c.text + ")\n"), 1u);
            if (c.busyTones > 0) {
                EXPECT_EQ(trace.Lines().back(), "h:DoPlayBusy") << "the busy tone comes last";
            }
        }
        // The login dialog is posted with a 1000 ms delay and opens only when the executor runs
        // it.
        EXPECT_EQ(trace.Count("x:post 1000ms"), c.loginDialog ? 1u : 0u);
        EXPECT_EQ(trace.Count("w:DoLogin 1"), 0u) << "never on the reporting thread";
        EXPECT_EQ(executor.RunAll(), c.loginDialog ? 1u : 0u);
        EXPECT_EQ(trace.Count("w:DoLogin 1"), c.loginDialog ? 1u : 0u);
    }
}

TEST_F(PhoneGuiTest, AnErrorTextOutlivesExactlyOneLineRefresh) {
    Registered();
    gui->OnError(kPhoneErrBusy);
    // The first refresh still shows the error; the second shows the line state.
    gui->UpdateLineDisplay();
    EXPECT_EQ(view.Status(), "Destination is busy");
    gui->UpdateLineDisplay();
    EXPECT_EQ(view.Status(), "On Hook");
}

TEST_F(PhoneGuiTest, HistoryRowsOfEndedCalls) {
    struct Step {
        int64_t at;
        int state;
    };
    struct Case {
        const char* name;
        bool incoming;
        std::vector<Step> steps;
        std::vector<std::string> rows;
    };
    // In the answered outgoing call, time counts from ringing out at 105 to the end at 3830: 3725
    // s, shown as 01:02:05. The missed call runs 112 − 100 = 12 s. In the repeated ringing case,
    // time counts from the second report at 130 to 191: 61 s, 00:01:01. A failed outgoing call is
    // written from the own extension 555 with no duration, only once.
    const Case cases[] = {
        {"answered outgoing call counts from ringing out",
         false,
         {{100, kWindowCallDialling}, {105, kWindowCallRingingOut}, {110, kWindowCallConnected}, {3830, kWindowCallEnded}},
         {"history 100>201 01:02:05 start=105 missed=0"}},
        {"unanswered incoming call is missed and comes from the caller",
         true,
         {{100, kWindowCallRingingIn}, {112, kWindowCallEndedLocally}},
         {"history 201>100 00:00:12 start=100 missed=1"}},
        {"failed outgoing call: from the own extension, no duration",
         false,
         {{100, kWindowCallRingingOut}, {104, kWindowCallNone}},
         {"history 555>201 00:00:00 start=100 missed=1"}},
        {"a second failure report adds nothing",
         false,
         {{100, kWindowCallRingingOut}, {104, kWindowCallNone}, {105, kWindowCallNone}},
         {"history 555>201 00:00:00 start=100 missed=1"}},
        {"a second ringing report only moves the start",
         true,
         {{100, kWindowCallRingingIn}, {130, kWindowCallRingingIn}, {131, kWindowCallConnected}, {191, kWindowCallOnHook}},
         {"history 201>100 00:01:01 start=130 missed=0"}},
        {"no call, no row", false, {{100, kWindowCallOnHook}, {101, kWindowCallEnded}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // The own extension 555 differs from the reports' local user 100, so the rows show which
        // of the two each case uses.
        StartAs("555");
        for (const Step& s : c.steps) {
            now = s.at;
            Call(1, s.state, "201", c.incoming);
        }
        std::vector<std::string> rows;
        for (const std::string& line : trace.With("v:"))
            if (line.rfind("history", 0) == 0) rows.push_back(line);
        EXPECT_EQ(rows, c.rows);
    }
}

// A call answered without the user shows on its line from its first report,
// rings nowhere, and leaves the row of a call the user had.
TEST_F(PhoneGuiTest, AnAutomaticallyAnsweredCallShowsOnItsLineWithoutRinging) {
    StartAs("100");
    now = 200;
    Call(1, kWindowCallRingingIn, "301", true, true);
    EXPECT_EQ(State(1), kWindowCallRingingIn);
    EXPECT_EQ(trace.Count("w:NotifyIncomingCall 301") + trace.Count("h:DoPlayRinging 1"), 0u);
    for (const std::string& line : trace.With("v:")) EXPECT_NE(line.rfind("notice", 0), 0u) << line;
    now = 201;
    Call(1, kWindowCallConnected, "301", true, true);
    now = 261;
    Call(1, kWindowCallEnded, "301", true, true);
    // Time counts from the first ringing report at 200, not from the answer at 201: 261 − 200 = 61
    // s.
    EXPECT_EQ(HistoryRows(), (std::vector<std::string>{"history 301>100 00:01:01 start=200 missed=0"}));
}

TEST(HistoryEntryText, DurationAndLocalStartTime) {
    // Local time is set to UTC so that the start time reads the same on any machine; the setting
    // stays for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    // 3725 s is 01:02:05. The start is one day plus 13:14:15 after the epoch, shown day first as
    // 02/01 13:14:15.
    const HistoryEntry entry("a", "b", 3725, 86400 + 3600 * 13 + 60 * 14 + 15, false);
    EXPECT_EQ(entry.duration, "01:02:05");
    EXPECT_EQ(entry.date, "02/01 13:14:15");
    // A negative duration shows as zero.
    EXPECT_EQ(HistoryEntry("a", "b", -5, 0, true).duration, "00:00:00");
}

TEST_F(PhoneGuiTest, RingingStartsOnceAndEndsWithTheCall) {
    Registered();
    // A first ringing report notifies the window, rings on its line and shows a notice, in that
    // order.
    Call(2, kWindowCallRingingIn, "305", true);
    const std::vector<std::string> lines = trace.Lines();
    ASSERT_GE(lines.size(), 3u);
    const std::vector<std::string> first3(lines.begin(), lines.begin() + 3);
    EXPECT_EQ(first3, (std::vector<std::string>{"w:NotifyIncomingCall 305", "h:DoPlayRinging 2",
                                                "v:notice main.msg.sf_rng [Tevra VoIP Client is ringing] 305"}));
    trace.Clear();
    // A repeated ringing report starts nothing again.
    Call(2, kWindowCallRingingIn, "305", true);
    EXPECT_EQ(trace.Count("w:NotifyIncomingCall 305") + trace.Count("h:DoPlayRinging 2"), 0u);
    Call(2, kWindowCallConnected, "305", true);
    EXPECT_EQ(trace.Count("v:hideNotice"), 2u) << "once as the state rises to connected, once with the tone";
    EXPECT_EQ(trace.Count("h:DoStopPlaying 2"), 1u);
    EXPECT_EQ(gui->GetLineIcon(2), PhoneGui::kIconActive);
}

TEST_F(PhoneGuiTest, CallEventsAreDroppedUnlessRegistered) {
    // Presence-only is not registered, so the call report is dropped: the line stays idle and the
    // handler is never called.
    Status(kPhonePresenceOnly);
    trace.Clear();
    Call(0, kWindowCallRingingIn, "305", true);
    EXPECT_EQ(State(0), kWindowCallOnHook);
    EXPECT_TRUE(trace.With("h:").empty());
    EXPECT_EQ(gui->GetLineIcon(0), PhoneGui::kIconIdle);
}

TEST_F(PhoneGuiTest, LineDisplayFollowsTheCurrentLine) {
    Registered();
    // A connected current line shows its remote number in the dial field and enables the transfer,
    // mute, record and hold commands, but not the diversion to voice mail.
    Call(0, kWindowCallConnected, "201");
    EXPECT_EQ(view.Status(), "Connected");
    EXPECT_EQ(view.DialEdit(), "201");
    for (ViewCommand c : {ViewCommand::Transfer, ViewCommand::BlindTransfer, ViewCommand::AttendedTransfer,
                          ViewCommand::Mute, ViewCommand::Record, ViewCommand::Hold})
        EXPECT_TRUE(view.Enabled(c)) << CommandName(c);
    EXPECT_FALSE(view.Enabled(ViewCommand::TransferToVoiceMail));

    Call(0, kWindowCallEnded, "201");
    EXPECT_EQ(view.Status(), "Call ended");
    EXPECT_EQ(view.DialEdit(), "");
    EXPECT_EQ(State(0), kWindowCallOnHook) << "an ended line is idle again";
    EXPECT_EQ(trace.Count("v:resetTimer"), 1u);
    EXPECT_FALSE(view.Enabled(ViewCommand::Hold));
    // Stands for the reset timer's expiry, after which the status line shows the idle line.
    gui->UpdateLineDisplay();  // the reset timer's expiry
    EXPECT_EQ(view.Status(), "On Hook");
}

TEST_F(PhoneGuiTest, FreeLineIsTheFirstIdleAndEndedLinesCountAsIdle) {
    Registered();
    gui->SelectLine(2);
    gui->SelectLine(2);  // back on hook; line 2 stays current, so line 0's end is not tidied
    Call(0, kWindowCallEnded);
    ASSERT_EQ(State(0), kWindowCallEnded);
    EXPECT_EQ(gui->GetFreeLine(), 0);
    EXPECT_EQ(State(0), kWindowCallOnHook);

    Call(0, kWindowCallConnected);
    Call(1, kWindowCallOnHold);
    Call(2, kWindowCallRingingIn, "305", true);
    // Connected, held and ringing lines are all busy, so no line is free.
    EXPECT_EQ(gui->GetFreeLine(), -1);
}

TEST_F(PhoneGuiTest, RegistrationShowsTheOwnExtensionAndPresence) {
    ASSERT_TRUE(gui->Initialize());
    LoginParams login;
    login.user = "100";
    gui->Login(login);
    trace.Clear();
    // Registered but offline and in queues: the view shows the own extension, Away and the queue
    // login checked, notifies presence and scrolls to the top once.
    Status(kPhoneRegistered, /*online=*/false, /*inQueues=*/true);
    EXPECT_EQ(view.Label(), "100");
    EXPECT_EQ(view.Presence(), "Away");
    EXPECT_TRUE(view.Checked(ViewCommand::Away));
    EXPECT_FALSE(view.Checked(ViewCommand::Available));
    EXPECT_TRUE(view.Checked(ViewCommand::QueueLogin));
    EXPECT_FALSE(view.Checked(ViewCommand::QueueLogout));
    EXPECT_GE(trace.Count("p:Notify"), 1u);
    EXPECT_EQ(trace.Count("v:scrollTop"), 1u);

    // A reason code of 503 shows as Server unreachable, and the label and presence are cleared.
    Status(kPhoneNotConnectedReason, true, false, 503);
    EXPECT_EQ(view.Status(), "Not connected (Server unreachable)");
    EXPECT_EQ(view.Label(), "");
    EXPECT_EQ(view.Presence(), "");

    gui->Shutdown();
    // After Shutdown, status reports no longer reach the view.
    Status(kPhoneRegistered);
    EXPECT_EQ(view.Status(), "Not connected (Server unreachable)") << "nothing shows after the shutdown";
    EXPECT_EQ(trace.Count("h:Shutdown"), 1u);
}

TEST_F(PhoneGuiTest, PendingNumberIsDialledOnceOnTheWindowThread) {
    pendingNumber = "5551234";
    // A registration that is still being built posts nothing.
    Status(kPhoneConnecting);
    EXPECT_EQ(executor.Pending(), 0u);
    Status(kPhoneRegistered);
    EXPECT_TRUE(trace.With("h:").empty()) << "nothing dialled on the reporting thread";
    // The first registration posts the dialling; the number is taken only when the posted task
    // runs.
    EXPECT_EQ(executor.RunAll(), 1u);
    EXPECT_EQ(trace.Count("h:MakeCall 0 5551234"), 1u);
    EXPECT_EQ(pendingNumber, "");

    // A registration report while already registered posts nothing, so the new number stays
    // untaken.
    pendingNumber = "999";  // would be dialled by a second first registration
    Status(kPhoneRegistered);
    EXPECT_EQ(executor.RunAll(), 0u) << "registered again while registered";
    EXPECT_EQ(pendingNumber, "999");
}

TEST_F(PhoneGuiTest, PendingNumberWaitsWhenTheRegistrationGoesBeforeItIsDialled) {
    pendingNumber = "5551234";
    Status(kPhoneRegistered);
    // The registration goes before the posted task runs. The task still runs but dials nothing and
    // leaves the number, which the next registration dials.
    Status(kPhoneConnecting);
    EXPECT_EQ(executor.RunAll(), 1u);
    EXPECT_EQ(trace.Count("h:MakeCall 0 5551234"), 0u);
    Status(kPhoneRegistered);
    executor.RunAll();
    EXPECT_EQ(trace.Count("h:MakeCall 0 5551234"), 1u);
    Status(kPhoneConnecting);
    Status(kPhoneRegistered);
    // Once dialled, later registrations post no task at all.
    EXPECT_EQ(executor.RunAll(), 0u);
}

namespace {

// One STUN answer, given in the phone status the login reached. posted lists the handler calls
// that the window thread then makes; statusAfter and statusLine give the result.
struct StunCase {
    const char* name;
    int status;
    bool success;
    int attemptsLeft;
    std::vector<std::string> posted;  // what the window thread then does, handler calls
    int statusAfter;
    const char* statusLine;  // null: not changed
};

}  // namespace

// A successful answer while discovering finishes the login. A late answer after the login was
// given up, with no attempts left, starts a full new login. The last failure while discovering
// gives the login up with "STUN server error". Answers in other states change nothing.
TEST_F(PhoneGuiTest, StunAnswers) {
    const StunCase cases[] = {
        {"answer while discovering finishes the login", kPhoneDiscovering, true, 3,
         {"h:postLogin 100 presenceOnly=0 resubscribe=0"}, kPhoneConnecting, "Connecting..."},
        {"late answer after giving up logs in again", kPhoneNotConnectedReason, true, 0,
         {"h:SetDtmfOptions 111 101", "h:SetCodecs PCMU GSM", "h:Logout",
          "h:preLogin 100 presenceOnly=0 resubscribe=0"},
         kPhoneDiscovering, "Discovering network..."},
        {"late answer with attempts left does nothing", kPhoneNotConnected, true, 2, {}, kPhoneNotConnected, nullptr},
        {"answer while connecting does nothing", kPhoneConnecting, true, 0, {}, kPhoneConnecting, nullptr},
        {"answer while registered does nothing", kPhoneRegistered, true, 0, {}, kPhoneRegistered, nullptr},
        {"failure with attempts left changes nothing", kPhoneDiscovering, false, 1, {}, kPhoneDiscovering, nullptr},
        {"last failure gives the login up", kPhoneDiscovering, false, 0, {}, kPhoneNotConnectedReason,
         "STUN server error"},
        {"failure after giving up does nothing", kPhoneNotConnected, false, 0, {}, kPhoneNotConnected, nullptr},
    };
    for (const StunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Without the local address the login waits for discovery, so the STUN answers matter.
        Profile().useLocalIP = false;
        ASSERT_TRUE(gui->Initialize());
        LoginParams login;
        login.user = "100";
        login.presenceOnly = true;
        gui->Login(login);
        Status(c.status);
        trace.Clear();
        if (c.success) gui->stunCheckResult("192.0.2.1", 5070, c.attemptsLeft);
        else gui->stunCheckFailed("stun.example", c.attemptsLeft);
        // Answers arrive on another thread and only post work; every handler call comes when the
        // executor runs it.
        EXPECT_TRUE(trace.With("h:").empty()) << "the SIP thread never logs in itself";
        executor.RunAll();
        EXPECT_EQ(gui->GetPhoneStatus()->GetState(), c.statusAfter);
        if (c.statusLine) EXPECT_EQ(view.Status(), c.statusLine);
        else EXPECT_TRUE(trace.With("v:").empty());
        std::vector<std::string> handled;
        for (const std::string& line : trace.Lines())
            if (line.rfind("h:", 0) == 0) handled.push_back(line);
        EXPECT_EQ(handled, c.posted);
    }
}

TEST_F(PhoneGuiTest, PresenceSubscriptionIsRenewedOnlyWhileTheLineIsRegistered) {
    ASSERT_TRUE(gui->Initialize());
    LoginParams login;
    login.user = "100";
    gui->Login(login);
    trace.Clear();
    // While the engine is not registered, nothing is renewed and nothing is posted.
    EXPECT_FALSE(gui->OnSubscriptionFinished());
    EXPECT_EQ(executor.RunAll(), 0u);
    engine.registered = true;
    // Once the engine is registered, the renewal is posted and runs on the window thread, not
    // straight away.
    EXPECT_TRUE(gui->OnSubscriptionFinished());
    EXPECT_TRUE(trace.With("h:").empty());
    executor.RunAll();
    EXPECT_EQ(trace.With("h:"), std::vector<std::string>{"DoSubscribe 100 presenceOnly=1 resubscribe=1"});
}

TEST_F(PhoneGuiTest, TunnelReportsAreKeptAndShown) {
    TunnelInfo info;
    info.remoteAddress = "10.1.2.3";
    info.svcRunning = 1;
    info.connected = 0;
    gui->OnTunnelInfo(&info);
    // A null report is ignored; the earlier report is kept and shown only once.
    gui->OnTunnelInfo(nullptr);
    EXPECT_EQ(gui->GetTunnelInfo().remoteAddress, "10.1.2.3");
    EXPECT_EQ(gui->GetTunnelInfo().connected, 0);
    EXPECT_EQ(trace.Count("v:tunnel 1 0"), 1u);
}

// While the local service reports its tunnel down (a far outage, a cut link),
// the status line says the phone system cannot be reached, where it used to
// say "On Hook" or "Connected"; line refreshes, call events and registration
// reports meanwhile keep saying so, while the lines themselves follow the
// calls. When the tunnel is back, or its state is no longer known, the
// status line shows what it would have shown. A login that does not go
// through the tunnel is not concerned by an earlier login's tunnel.
TEST_F(PhoneGuiTest, WhileTheTunnelIsDownTheStatusLineSaysTheServerIsUnreachable) {
    struct Case {
        const char* name;
        bool throughTunnel;
        int status;         // the phone status through the outage
        int call;           // line 0's call before the outage
        int callMeanwhile;  // line 0's call event during the outage; -1 none
        int back;           // the connected flag of the report that ends the outage
        const char* before;
        const char* during;  // null: the server is unreachable
        const char* after;
    };
    const Case cases[] = {
        {"far outage, idle line", true, kPhoneRegistered, kWindowCallOnHook, -1, 1, "On Hook", nullptr, "On Hook"},
        {"link cut during a call", true, kPhoneRegistered, kWindowCallConnected, kWindowCallConnected, 1,
         "Connected", nullptr, "Connected"},
        {"call held by the other side", true, kPhoneRegistered, kWindowCallHeldByOther, -1, 1, "Put on Hold", nullptr,
         "Put on Hold"},
        {"call hung up during the outage", true, kPhoneRegistered, kWindowCallConnected, kWindowCallEndedLocally, 1,
         "Connected", nullptr, "On Hook"},
        {"desk phone", true, kPhonePresenceOnly, kWindowCallOnHook, -1, 1, "On Hook", nullptr, "On Hook"},
        {"logging in", true, kPhoneConnecting, kWindowCallOnHook, -1, 1, "Connecting...", nullptr, "Connecting..."},
        {"the subscription ended: state unknown", true, kPhoneRegistered, kWindowCallOnHook, -1, -1, "On Hook",
         nullptr, "On Hook"},
        {"a login without the tunnel", false, kPhoneRegistered, kWindowCallConnected, -1, 1, "Connected",
         "Connected", "Connected"},
    };
    // Sends a tunnel report with the service's running and connected flags.
    auto report = [&](int svcRunning, int connected) {
        TunnelInfo info;
        info.svcRunning = svcRunning;
        info.connected = connected;
        gui->OnTunnelInfo(&info);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile().UseBridge = true;
        Profile().BridgeRemoteHost = "192.0.2.7";
        Fresh();
        gui->ConnectToBridge();
        // Ends with a second request made with or without the tunnel, so the last case's login is
        // not made through the tunnel asked for first.
        Profile().UseBridge = c.throughTunnel;
        gui->ConnectToBridge();
        Registered();
        if (c.call != kWindowCallOnHook) Call(0, c.call);
        Status(c.status);
        // A report with the tunnel up gives the status line its normal text before the outage.
        report(1, 1);
        ASSERT_EQ(view.Status(), c.before);

        const std::string during = c.during ? c.during : "Not connected (Server unreachable)";
        report(1, 0);
        EXPECT_EQ(view.Status(), during);
        EXPECT_EQ(trace.Count("log:PhoneGui::OnTunnelInfo() - the tunnel is down\n"), c.during ? 0u : 1u);
        if (c.callMeanwhile >= 0) {
            // Registers first, since call reports are dropped while unregistered (presence-only or
            // logging in), and then restores the case's status.
            Status(kPhoneRegistered);
            Call(0, c.callMeanwhile);
            EXPECT_EQ(view.Status(), during);
            Status(c.status);
        }
        gui->UpdateLineDisplay();  // the line reset timer
        EXPECT_EQ(view.Status(), during);
        Status(c.status);
        EXPECT_EQ(view.Status(), during);
        report(1, 0);  // the subscription's refresh
        EXPECT_EQ(view.Status(), during);

        // A back value of -1 sends -1 for both flags, so the tunnel's state is unknown rather than
        // up.
        report(c.back == 1 ? 1 : -1, c.back);
        EXPECT_EQ(view.Status(), c.after);
        // A call hung up during the outage leaves its line on hook; otherwise the line keeps its
        // call.
        EXPECT_EQ(gui->GetLine(0).state, c.callMeanwhile == kWindowCallEndedLocally ? kWindowCallOnHook : c.call);
    }
}

// A registration refused while the tunnel is down says the same; its own
// reason shows once the tunnel is back, and a service that does not answer
// is no tunnel down.
TEST_F(PhoneGuiTest, ATunnelDownKeepsItsTextOverRegistrationFailuresAndErrors) {
    auto report = [&](int svcRunning, int connected) {
        TunnelInfo info;
        info.svcRunning = svcRunning;
        info.connected = connected;
        gui->OnTunnelInfo(&info);
    };
    Profile().UseBridge = true;
    Profile().BridgeRemoteHost = "192.0.2.7";
    gui->ConnectToBridge();
    Registered();
    // A service that does not answer (-1) is not a tunnel down, so the status line keeps its own
    // text.
    report(-1, 0);
    EXPECT_EQ(view.Status(), "On Hook") << "no answer from the service yet";
    gui->OnError(kPhoneErrBusy);
    // The tunnel report comes after the busy error, so its text replaces the error's.
    report(1, 0);
    EXPECT_EQ(view.Status(), "Not connected (Server unreachable)") << "newer than the error";
    // A refusal with code 403 while the tunnel is down still shows the tunnel text; its own reason
    // shows once the tunnel is back.
    Status(kPhoneNotConnectedReason, true, false, 403);
    EXPECT_EQ(view.Status(), "Not connected (Server unreachable)");
    report(1, 1);
    EXPECT_EQ(view.Status(), "Not connected (Authentication Failed)");
    Status(kPhoneRegistered);
    EXPECT_EQ(view.Status(), "On Hook");
}

TEST_F(PhoneGuiTest, InitializeStartsTheEngineWithTheProfile) {
    // The profile's SIP port, local-address flag and STUN server, and the microphone setting,
    // reach the engine's start and the sound setup; the view then gets the volume.
    Profile().SIPPortLocal = 5071;
    Profile().useLocalIP = false;
    Profile().STUNServer = "stun.example";
    settings.micDeviceGuid = "mic";
    gui->Initialize();
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 "e:Initialize 5071 42000 42019 [stun.example] 120 900",
                                 "log:PhoneGui::InitializeSound()\n",
                                 "e:initializeSound mic||",
                                 "e:setSuppressEarlySounds 0",
                                 "v:volume -2500",
                             }));
    Fresh();
    // When the engine fails to start, Initialize returns false, and Subscribe and Login reach
    // nothing after it.
    engine.initializeResult = false;
    EXPECT_FALSE(gui->Initialize());
    EXPECT_FALSE(gui->Subscribe(LoginParams{}));
    gui->Login(LoginParams{});
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"e:Initialize 5071 42000 42019 [stun.example] 120 900"});
}
