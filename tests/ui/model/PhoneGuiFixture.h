/*
 * Builds one PhoneGui per test over fakes that all write into one Trace, so a test checks what the
 * model did as an ordered list of prefixed entries ("h:" handler, "e:" engine, "v:" view, "log:"
 * log, "sleep N"). The helpers stand in for the engine: Status and Call feed phone and call
 * reports into the model, and Registered, Lines and StartAs bring it to a known state and then
 * empty the trace. A test needs Registered or StartAs before any call action, since the model acts
 * on calls only while registered.
 */
#pragma once
// One model wired to the fakes, with a settings store in memory (English
// texts, one profile), a clock the test sets and waits that only count.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/PhoneSettings.h"
#include "platform/Log.h"
#include "tests/ui/model/PhoneGuiFakes.h"
#include "ui/model/PhoneGui.h"

class PhoneGuiTest : public ::testing::Test {
protected:
    // Declared before the fakes because each takes it by reference. gui is declared last, so it is
    // destroyed first, before the objects its links point to.
    Trace trace;
    FakeHandler handler{trace};
    TracingEngine engine{trace};
    FakeView view{trace};
    FakeLinks links{trace};
    ManualExecutor executor{trace};
    CPhoneSettings settings;
    // The model's clock, read through Links::now. Tests set it to place reports in time: ringing
    // at 50 and a hang-up at 60 make a 10 s history row.
    std::atomic<int64_t> now{1000};
    std::string pendingNumber;
    std::unique_ptr<PhoneGui> gui;

    void SetUp() override {
        ConnectionProfile profile;
        profile.codecs = {"PCMU", "GSM"};
        settings.profiles.push_back(profile);
        // Log lines land in the trace as "log:" entries, so tests can check their text and their
        // place among calls. TearDown removes the sink because its lambda captures this.
        platform::SetLogSink([this](int, const std::string& line) { trace.Add("log:" + line); });
        gui = std::make_unique<PhoneGui>(MakeLinks());
        gui->SetEventHandler(&handler);
    }
    void TearDown() override { platform::SetLogSink(nullptr); }

    PhoneGui::Links MakeLinks() {
        PhoneGui::Links l;
        l.engine = &engine;
        l.view = &view;
        l.executor = &executor;
        l.settings = &settings;
        l.tunnel = &links;
        l.window = &links;
        l.presence = &links;
        // std::exchange hands the number over once and leaves it empty, so a second take yields an
        // empty string.
        l.takePendingCallNumber = [this] { return std::exchange(pendingNumber, std::string()); };
        // Only records the length, so waits cost no time and show as "sleep N".
        l.sleep = [this](std::chrono::milliseconds d) { trace.Add("sleep " + std::to_string(d.count())); };
        l.now = [this] { return now.load(); };
        l.resolveHost = [](const std::string& host) { return host == "tunnel.example" ? "10.1.2.3" : "?"; };
        return l;
    }
    ConnectionProfile& Profile() { return settings.profiles.front(); }
    // A model of its own again, the trace emptied.
    void Fresh() {
        // The fakes, their result flags and the settings carry over; only the model and the trace
        // are new.
        gui = std::make_unique<PhoneGui>(MakeLinks());
        gui->SetEventHandler(&handler);
        trace.Clear();
    }
    // Initialised, subscribed as the own extension, registered.
    void StartAs(const std::string& extension) {
        ASSERT_TRUE(gui->Initialize());
        LoginParams login;
        login.user = extension;
        ASSERT_TRUE(gui->Subscribe(login));
        Registered();
    }

    void Status(int state, bool online = true, bool inQueues = false, int code = 0) {
        PhoneStatusValue s;
        s.state = state;
        s.available = online;
        s.inQueues = inQueues;
        s.code = code;
        gui->OnPhoneStatusChanged(&s);
    }
    void Registered() {
        Status(kPhoneRegistered);
        // Cleared so that a test sees only what follows the registration.
        trace.Clear();
    }
    // The engine reports a call on a line.
    void Call(int line, int state, const std::string& remote = "201", bool incoming = false, bool autoAnswer = false) {
        CallItem item(line);
        item.state = state;
        item.remoteUser = remote;
        item.remoteName = "Remote " + remote;
        item.localUser = "100";
        item.incoming = incoming;
        item.autoAnswer = autoAnswer;
        gui->OnCallStateChanged(&item);
    }
    // Keeps only the view entries that begin with "history"; With yields them without their "v:"
    // prefix.
    std::vector<std::string> HistoryRows() const {
        std::vector<std::string> rows;
        for (const std::string& line : trace.With("v:"))
            if (line.rfind("history", 0) == 0) rows.push_back(line);
        return rows;
    }
    void Lines(int s0, int s1, int s2) {
        const int states[] = {s0, s1, s2};
        // Line i reports remote "20i" and is incoming only when it rings in.
        for (int i = 0; i < 3; ++i) Call(i, states[i], "20" + std::to_string(i), states[i] == kWindowCallRingingIn);
        trace.Clear();
    }
    int State(int line) const { return gui->GetLine(line).state; }
    std::vector<std::string> Handler() const { return trace.With("h:"); }
};
