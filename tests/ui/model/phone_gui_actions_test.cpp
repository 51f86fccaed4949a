// The user's actions: calls, line selection with automatic hold, transfers,
// digits, login and the tunnel request.
#include "tests/ui/model/PhoneGuiFixture.h"

TEST_F(PhoneGuiTest, MakeCallWithAnEmptyDialStringOffersTheLastNumberFirst) {
    Registered();
    gui->SetLastNumber("201");
    gui->MakeOrAcceptCall();
    EXPECT_EQ(view.DialEdit(), "201");
    EXPECT_EQ(gui->GetDialString(), "201");
    EXPECT_EQ(State(0), kWindowCallDialling);
    EXPECT_EQ(trace.Count("h:MakeCall 0 201"), 0u);
    gui->MakeOrAcceptCall();
    EXPECT_EQ(Handler(), (std::vector<std::string>{"DoPlayDialtone 0", "DoStopPlaying 0", "MakeCall 0 201",
                                                   "DoPlayAlerting 0"}));
    EXPECT_EQ(gui->GetDialString(), "");
    EXPECT_EQ(gui->GetLine(0).remoteUser, "201");
}

TEST_F(PhoneGuiTest, MakeCallWhileAnotherLineRingsHoldsAndAnswers) {
    Registered();
    Lines(kWindowCallConnected, kWindowCallRingingIn, kWindowCallOnHook);
    gui->MakeOrAcceptCall();
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"e:holdCall 0 1", "sleep 100", "h:AcceptCall 1",
                                                       "log:PhoneGui::AcceptCall() Accepting call on line 1\n"}));
    EXPECT_EQ(gui->GetCurrentLine(), 1);
}

// A hold the engine refuses (the call moved on) is not waited for, and the
// line keeps what the engine last reported; the log says why nothing changed.
TEST_F(PhoneGuiTest, RefusedHoldIsLoggedAndNotWaitedFor) {
    Registered();
    Lines(kWindowCallConnected, kWindowCallOnHook, kWindowCallOnHook);
    // SwitchHold holds through the handler ("h:HoldCall"), so the handler's refusal is the one
    // tested here; the accept path below holds through the engine.
    handler.holdResult = false;
    gui->SwitchHold();
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"h:HoldCall 0 1",
                                                       "log:PhoneGui::SwitchHold() line 0: the hold was refused\n"}));
    EXPECT_EQ(State(0), kWindowCallConnected);

    Lines(kWindowCallConnected, kWindowCallRingingIn, kWindowCallOnHook);
    engine.holdResult = false;
    gui->MakeOrAcceptCall();
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                                 "e:holdCall 0 1", "log:PhoneGui::MakeOrAcceptCall() line 0 was not put on hold\n",
                                 "h:AcceptCall 1", "log:PhoneGui::AcceptCall() Accepting call on line 1\n"}));
}

TEST_F(PhoneGuiTest, RefusedCallPlaysTheBusyTone) {
    Registered();
    // A refused call plays the busy tone, yet the number is still kept as the last number.
    handler.makeCallResult = false;
    gui->MakeCall("999");
    EXPECT_EQ(Handler(), (std::vector<std::string>{"DoPlayDialtone 0", "MakeCall 0 999", "DoPlayBusy"}));
    EXPECT_EQ(gui->GetLastNumber(), "999");
}

TEST_F(PhoneGuiTest, SelectingLinesReleasesAndHoldsTheOthers) {
    struct Case {
        const char* name;
        std::array<int, 3> states;
        int select;
        std::vector<std::string> handler;
        std::array<int, 3> after;  // line states the model keeps (the engine reports holds later)
    };
    const Case cases[] = {
        {"idle line while one is connected and one dials",
         {kWindowCallConnected, kWindowCallDialling, kWindowCallOnHook}, 2,
         {"DoStopPlaying 1", "HoldCall 0 1", "DoPlayDialtone 2"},
         {kWindowCallConnected, kWindowCallOnHook, kWindowCallDialling}},
        {"dialling line goes back on hook", {kWindowCallOnHook, kWindowCallDialling, kWindowCallOnHook}, 1,
         {"DoStopPlaying 1"}, {kWindowCallOnHook, kWindowCallOnHook, kWindowCallOnHook}},
        {"ringing-out line is hung up", {kWindowCallRingingOut, kWindowCallOnHook, kWindowCallOnHook}, 0,
         {"HangUp 0", "DoStopPlaying 0"}, {kWindowCallOnHook, kWindowCallOnHook, kWindowCallOnHook}},
        {"ringing line is answered, the connected one held",
         {kWindowCallConnected, kWindowCallOnHook, kWindowCallRingingIn}, 2, {"HoldCall 0 1", "AcceptCall 2"},
         {kWindowCallConnected, kWindowCallOnHook, kWindowCallRingingIn}},
        {"held line is retrieved, the connected one held", {kWindowCallOnHold, kWindowCallConnected, kWindowCallOnHook},
         0, {"HoldCall 1 1", "HoldCall 0 0"}, {kWindowCallOnHold, kWindowCallConnected, kWindowCallOnHook}},
        {"held-by-other line: nothing", {kWindowCallHeldByOther, kWindowCallConnected, kWindowCallOnHook}, 0, {},
         {kWindowCallHeldByOther, kWindowCallConnected, kWindowCallOnHook}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Registered();
        // Line states as the window knows them; the current line is moved off
        // line 0 first, so that no reported state is tidied by the display.
        for (int i = 0; i < 3; ++i) Call(i, c.states[static_cast<size_t>(i)]);
        trace.Clear();
        // Selecting always makes the pressed line current, even when it does nothing else, as in
        // the held-by-other case.
        gui->SelectLine(c.select);
        std::vector<std::string> handled;
        for (const std::string& line : Handler())
            if (line.rfind("log", 0) != 0) handled.push_back(line);
        // Handler calls only; log lines are dropped before the comparison.
        EXPECT_EQ(handled, c.handler);
        EXPECT_EQ(gui->GetCurrentLine(), c.select);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(State(i), c.after[static_cast<size_t>(i)]) << "line " << i;
        EXPECT_FALSE(gui->IsTransferMode());
    }
}

TEST_F(PhoneGuiTest, TransferModeJoinsTwoLines) {
    Registered();
    Lines(kWindowCallOnHold, kWindowCallConnected, kWindowCallOnHook);
    // Entering transfer mode holds the current line only if it is not held already; here nothing
    // is held, so the model does not wait.
    gui->SwitchTransferMode();  // line 0 is on hold already: no hold, no wait
    EXPECT_TRUE(gui->IsTransferMode());
    EXPECT_EQ(trace.Count("sleep 100"), 0u);
    gui->UpdateLineDisplay();
    EXPECT_EQ(view.Status(), "Dial a number or select a line to transfer");
    gui->SelectLine(1);
    EXPECT_EQ(Handler(), std::vector<std::string>{"AttendedTransfer 0 1"});
    EXPECT_EQ(trace.Count("log:PhoneGui::AttendedTransfer() lines 0 and 1 \n"), 1u);
    EXPECT_EQ(gui->GetCurrentLine(), 0);
    EXPECT_FALSE(gui->IsTransferMode());
}

TEST_F(PhoneGuiTest, TransferModeOnAConnectedLineHoldsItAndTakesDigitsForABlindTransfer) {
    Registered();
    Lines(kWindowCallConnected, kWindowCallOnHook, kWindowCallOnHook);
    // A connected line is held and waited for; the view then shows Record up and Transfer down.
    gui->SwitchTransferMode();
    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{"h:HoldCall 0 1", "sleep 100", "v:check Record 0", "v:check Transfer 1"}));
    EXPECT_TRUE(view.Checked(ViewCommand::Transfer)) << "the Transfer button is down";
    trace.Clear();
    // While a transfer target is typed, digits (including '#') go to the dial string and no DTMF
    // is sent.
    for (char c : std::string("30#")) EXPECT_TRUE(gui->PressDigit(c));
    EXPECT_TRUE(Handler().empty()) << "no DTMF while a transfer target is typed";
    EXPECT_EQ(gui->GetDialString(), "30#");
    // With transfer mode on, the call button sends a blind transfer of the current line to the
    // dial string instead of placing a call.
    gui->MakeOrAcceptCall();
    EXPECT_EQ(Handler(), std::vector<std::string>{"BlindTransfer 0 30#"});
    EXPECT_EQ(trace.Count("log:PhoneGui::BlindTransfer() line 0 to destination 30#\n"), 1u);
    EXPECT_FALSE(gui->IsTransferMode());
    EXPECT_FALSE(view.Checked(ViewCommand::Transfer)) << "and up again once the transfer is sent";
    EXPECT_EQ(gui->GetDialString(), "");
}

TEST_F(PhoneGuiTest, HangUpRejectsARingingLineBeforeTheCurrentCall) {
    Registered();
    // The ringing line is reported at 50 and hung up at 60, so its row lasts 60 − 50 = 10 s, shown
    // as 00:00:10. It runs from caller 201 to local 100 and counts as missed.
    now = 50;
    Lines(kWindowCallConnected, kWindowCallRingingIn, kWindowCallOnHook);
    now = 60;
    gui->HangUp();
    EXPECT_EQ(Handler(), (std::vector<std::string>{"DoStopPlaying 1", "HangUp 1"}));
    EXPECT_EQ(trace.Count("v:history 201>100 00:00:10 start=50 missed=1"), 1u);
    // The engine hears of the hang-up before the row is written (the view
    // writes it to disk).
    const std::vector<std::string> order = trace.Lines();
    const auto row = std::find(order.begin(), order.end(), "v:history 201>100 00:00:10 start=50 missed=1");
    // Searches only the entries before the row, so it fails if the hang-up comes after it.
    EXPECT_NE(std::find(order.begin(), row, "h:HangUp 1"), row);
    EXPECT_EQ(State(0), kWindowCallConnected);
    EXPECT_EQ(State(1), kWindowCallOnHook);

    trace.Clear();
    gui->HangUp();
    EXPECT_EQ(Handler(), (std::vector<std::string>{"DoStopPlaying 0", "HangUp 0", "DoStopPlaying 0"}));

    trace.Clear();
    gui->HangUp();  // an idle line: nothing to end
    EXPECT_TRUE(Handler().empty());
}

// '#' and '*' go out as DTMF 11 and 10, and digits as themselves. A connected line refuses 'A'; an
// idle line starts the dial tone and collects the digit; a ringing-out line refuses digits.
TEST_F(PhoneGuiTest, DigitsByLineState) {
    struct Case {
        int state;
        char digit;
        bool used;
        std::vector<std::string> handler;
        const char* dial;
    };
    const Case cases[] = {
        {kWindowCallConnected, '#', true, {"SendDtmf 0 11"}, ""},
        {kWindowCallConnected, '*', true, {"SendDtmf 0 10"}, ""},
        {kWindowCallConnected, '7', true, {"SendDtmf 0 7"}, ""},
        {kWindowCallConnected, 'A', false, {}, ""},
        {kWindowCallOnHook, '5', true, {"DoPlayDialtone 0"}, "5"},
        {kWindowCallRingingOut, '5', false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.digit) + " in state " + std::to_string(c.state));
        Fresh();
        Registered();
        Lines(c.state, kWindowCallOnHook, kWindowCallOnHook);
        EXPECT_EQ(gui->PressDigit(c.digit), c.used);
        EXPECT_EQ(Handler(), c.handler);
        EXPECT_EQ(gui->GetDialString(), c.dial);
    }
}

TEST_F(PhoneGuiTest, ActionsNeedTheRegisteredStatus) {
    // Presence-only is not registered, so every call action below is ignored: no handler or engine
    // call, and the volume keeps its initial value.
    Status(kPhonePresenceOnly);
    trace.Clear();
    gui->MakeOrAcceptCall();
    gui->MakeCall("201");
    gui->SelectLine(1);
    gui->HangUp();
    gui->AcceptCall();
    EXPECT_FALSE(gui->PressDigit('1'));
    EXPECT_FALSE(gui->SetDialString("201"));
    gui->SwitchHold();
    gui->SwitchMute();
    gui->SwitchRecord();
    gui->BlindTransfer("201");
    gui->AttendedTransfer(1);
    gui->DivertToVMail();
    gui->SetVolume(-100);
    EXPECT_TRUE(trace.With("h:").empty());
    EXPECT_TRUE(trace.With("e:").empty());
    EXPECT_EQ(gui->GetVolume(), PhoneGui::kInitialVolume);
}

TEST_F(PhoneGuiTest, MuteRecordVolumeAndVoiceMail) {
    Registered();
    Lines(kWindowCallConnected, kWindowCallOnHook, kWindowCallOnHook);
    gui->SwitchMute();
    EXPECT_TRUE(gui->IsMuted());
    gui->SwitchRecord();
    EXPECT_TRUE(gui->IsRecording());
    EXPECT_TRUE(view.Checked(ViewCommand::Record));
    gui->SetVolume(-1200);
    EXPECT_EQ(gui->GetVolume(), -1200);
    // With no ringing line, the diversion still reaches the handler, with line -1.
    gui->DivertToVMail();
    EXPECT_EQ(Handler(), (std::vector<std::string>{"MuteCall 0 1", "RecordCall 0 1", "SetVolume -1200",
                                                   "DivertToVMail -1"}));
    EXPECT_EQ(trace.Count("log:PhoneGui::SwitchRecord() line 0 rec=1 \n"), 1u);
    EXPECT_EQ(trace.Count("log:PhoneGui::DivertToVMail() line -1 to VoiceMail\n"), 1u);

    Call(2, kWindowCallRingingIn, "305", true);
    trace.Clear();
    gui->DivertToVMail();
    EXPECT_EQ(Handler(), std::vector<std::string>{"DivertToVMail 2"});
}

TEST_F(PhoneGuiTest, LoginWithTheLocalAddressOrTheTunnelSkipsDiscovery) {
    struct Case {
        bool useLocalIP, useBridge;
        std::vector<std::string> steps;
    };
    const std::vector<std::string> start = {"h:SetDtmfOptions 111 101", "h:SetCodecs PCMU GSM",
                                            "w:UpdateTunnelConfig"};
    const Case cases[] = {
        {true, false, {"h:Logout", "h:preLogin 100 presenceOnly=0 resubscribe=0",
                       "h:postLogin 100 presenceOnly=0 resubscribe=0"}},
        {false, true, {"h:ConfigureBridge kind=1 VoIPClientsBridge ServerBridge 10.1.2.3:5090 sip=5080 host=none",
                       "sleep 500",
                       "h:ConfigureBridge kind=0 VoIPClientsBridge ServerBridge 10.1.2.3:5090 sip=5080 host=none",
                       "h:Logout", "h:preLogin 100 presenceOnly=0 resubscribe=0",
                       "h:postLogin 100 presenceOnly=0 resubscribe=0"}},
        {false, false, {"h:Logout", "h:preLogin 100 presenceOnly=0 resubscribe=0",
                        "v:status phone.status.discovering [Discovering network...] 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.useLocalIP) + std::to_string(c.useBridge));
        Fresh();
        Profile().useLocalIP = c.useLocalIP;
        Profile().UseBridge = c.useBridge;
        Profile().BridgeRemoteHost = "tunnel.example";
        ASSERT_TRUE(gui->Initialize());
        trace.Clear();
        LoginParams login;
        login.user = "100";
        // Both flags are set, yet every step and the stored record show them as 0, so Login clears
        // them.
        login.presenceOnly = login.resubscribe = true;
        gui->Login(login);
        std::vector<std::string> steps;
        // Keeps only handler and window calls, the 500 ms wait and status lines, so logs and other
        // view updates do not disturb the comparison.
        for (const std::string& line : trace.Lines())
            if (line.rfind("h:", 0) == 0 || line.rfind("w:", 0) == 0 || line.rfind("sleep 500", 0) == 0 ||
                line.rfind("v:status", 0) == 0)
                steps.push_back(line);
        std::vector<std::string> expected = start;
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(trace.Count("v:status phone.status.discovering [Discovering network...] 0"),
                  c.useLocalIP || c.useBridge ? 0u : 1u);
        EXPECT_EQ(gui->GetOwnExtension(), "100");
        EXPECT_FALSE(gui->GetLoginRecord().presenceOnly);
        EXPECT_EQ(trace.Count("log:PhoneGui::ConnectToBridge() - ip(10.1.2.3:5090)\n"), c.useBridge ? 1u : 0u);
    }
}

TEST_F(PhoneGuiTest, TunnelRequestSendsANumericHostUnchanged) {
    Profile().UseBridge = true;
    Profile().BridgeRemoteHost = "192.0.2.7";
    // A numeric host goes out unchanged; resolving it would have given "?".
    gui->ConnectToBridge();
    EXPECT_EQ(trace.Count("h:ConfigureBridge kind=1 VoIPClientsBridge ServerBridge 192.0.2.7:5090 sip=5080 host=none"),
              1u);
    trace.Clear();
    Profile().BridgeRemoteHost = "";
    // An empty host sends nothing at all.
    gui->ConnectToBridge();
    EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(PhoneGuiTest, ForwardersReachTheEngineAndHandler) {
    gui->DialFeatureCode("*60");
    gui->SetSuppressEarlySounds(true);
    // The three flags show as 101 and the last value as 96.
    gui->SetDtmfOptions(true, false, true, 96);
    gui->SetCodecs({"PCMA"});
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"e:makeBackOfficeCall *60", "e:setSuppressEarlySounds 1",
                                                       "h:SetDtmfOptions 101 96", "h:SetCodecs PCMA"}));
}

// The registration (or the local tunnel service behind it) is lost during a
// call: the user can still end the call, and a call the engine ends then
// still frees its line.
TEST_F(PhoneGuiTest, ACallOutlivesItsRegistrationUntilItEnds) {
    Registered();
    Lines(kWindowCallConnected, kWindowCallConnected, kWindowCallOnHook);
    Status(kPhoneNotConnectedReason, true, false, kPhoneErrServerUnreachable);
    trace.Clear();
    gui->HangUp();
    EXPECT_EQ(Handler(), (std::vector<std::string>{"DoStopPlaying 0", "HangUp 0", "DoStopPlaying 0"}));
    EXPECT_EQ(State(0), kWindowCallOnHook);

    Call(1, kWindowCallEnded);
    EXPECT_EQ(State(1), kWindowCallEnded);
    // Nothing but an end gets through while unregistered.
    Call(2, kWindowCallRingingIn);
    EXPECT_EQ(State(2), kWindowCallOnHook);
}

// The local tunnel service dies during a login through it: the window says
// the server is unreachable at its next look, not at the phone's next
// keep-alive a minute later; once per stop. A new login ends the old look.
TEST_F(PhoneGuiTest, ALocalTunnelServiceThatStopsShowsTheServerUnreachableAtOnce) {
    // A login through the tunnel queues a check of the local service on the executor. Each check
    // runs on RunQueued and queues the next one, so every run reports one task.
    Profile().UseBridge = true;
    Profile().BridgeRemoteHost = "tunnel.example";
    ASSERT_TRUE(gui->Initialize());
    LoginParams login;
    login.user = "100";
    gui->Login(login);
    Registered();
    Lines(kWindowCallConnected, kWindowCallOnHook, kWindowCallOnHook);
    const std::string registered = view.Status();
    ASSERT_EQ(executor.RunQueued(), 1u);
    // While the service runs, the check leaves the status line as it was.
    EXPECT_EQ(view.Status(), registered);

    links.serviceStopped = true;
    trace.Clear();
    ASSERT_EQ(executor.RunQueued(), 1u);
    EXPECT_NE(view.Status().find("Server unreachable"), std::string::npos) << view.Status();
    EXPECT_EQ(trace.Count("log:PhoneGui: the local tunnel service has stopped\n"), 1u);
    EXPECT_EQ(State(0), kWindowCallConnected);  // its end is the user's, or the phone's
    // Still stopped: the status line stays as it is and nothing more is logged.
    ASSERT_EQ(executor.RunQueued(), 1u);
    EXPECT_EQ(trace.Count("log:PhoneGui: the local tunnel service has stopped\n"), 1u);

    // Started again (by the service manager) and stopped again.
    links.serviceStopped = false;
    // A run that sees the service up again allows the next stop to be logged.
    ASSERT_EQ(executor.RunQueued(), 1u);
    links.serviceStopped = true;
    ASSERT_EQ(executor.RunQueued(), 1u);
    EXPECT_EQ(trace.Count("log:PhoneGui: the local tunnel service has stopped\n"), 2u);

    // A new login watches on its own; the old watch ends.
    gui->Login(login);
    links.serviceStopped = false;
    // The old check runs once more and queues nothing after it, and the new login's check runs
    // alongside it; after that only one is left.
    EXPECT_EQ(executor.RunQueued(), 2u);
    EXPECT_EQ(executor.RunQueued(), 1u);
}
