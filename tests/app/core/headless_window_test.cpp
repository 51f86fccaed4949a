/*
 * Tests for HeadlessWindow, a window with no screen whose RunModal handles posted requests until
 * it closes. It reports what it does through an announce callback, and the test records that with
 * a Waiter. The WindowRun fixture installs its own process-wide dispatcher, which the window
 * starts, and dispatcher events decide what happens. EventEngineStopped runs the stop steps from
 * the dispatcher hooks in order and then closes the window; the presence events call their hooks.
 * Further tests cover dialling a pending number on registration, free-line tracking, speed dials,
 * and CSTAProxyThread jobs that run on their own thread while the caller waits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <tuple>
#include <utility>

#include "RecordingEngine.h"
#include "Waiter.h"
#include "app/core/DispatcherCallbacks.h"
#include "app/core/EventDispatcher.h"
#include "app/core/GuiEvents.h"
#include "app/core/HeadlessWindow.h"
#include "app/core/STAProxyThread.h"
#include "app/core/VeVoduvStatus.h"
#include "platform/Log.h"

namespace {

using Lines = std::vector<std::string>;

// The process-wide dispatcher and hooks a window run needs, put back afterwards.
class WindowRun : public ::testing::Test {
protected:
    // The dispatcher must be set before the window is built, because the tests post events before
    // RunModal starts it.
    void SetUp() override { SetEventDispatcher(&dispatcher); }
    void TearDown() override {
        // Stopping here and clearing the dispatcher and hooks keeps later tests from reaching this
        // fixture's dispatcher after it is destroyed.
        dispatcher.Stop();
        SetEventDispatcher(nullptr);
        SetDispatcherHooks({});
    }

    HeadlessWindow::Options RecordingOptions() {
        HeadlessWindow::Options options;
        // Each window announcement is recorded with the prefix "window ", so it can be told apart
        // from stop-step and hook entries in the same log.
        options.announce = [this](const std::string& line) { log.Add("window " + line); };
        return options;
    }
    DispatcherHooks::StopStep Step(const std::string& name) {
        // A named stop step that only records "stop <name>" when it runs, so the log shows the
        // order of the steps.
        return {name, [this, name] { log.Add("stop " + name); }};
    }

    CEventDispatcher dispatcher;
    Waiter log;
};

// An engine whose Stop ends the way the real one does: with event 3.
class StoppingEngine : public RecordingEngine {
public:
    void Stop() override {
        RecordingEngine::Stop();
        PostDispatcherEvent(CEventDispatcher::EventEngineStopped, 0);
    }
};

TEST_F(WindowRun, EngineStoppedRunsTheStopStepsInOrderThenClosesTheWindow) {
    // The third member of the hooks lists the stop steps, and they must run in list order before
    // the window closes.
    SetDispatcherHooks({{}, {}, {Step("media"), Step("sip"), Step("players")}});
    HeadlessWindow window(RecordingOptions());
    // Posted before the window starts the dispatcher: delivered once it has.
    PostDispatcherEvent(CEventDispatcher::EventEngineStopped, 0);
    EXPECT_EQ(window.RunModal(), 0);
    EXPECT_EQ(log.Lines(), (Lines{"window running", "stop media", "stop sip", "stop players", "window close"}));
    // A finished run leaves no window services set.
    EXPECT_EQ(GetWindowServices(), nullptr);
}

TEST_F(WindowRun, ExitWithoutEngineStillStopsThroughTheDispatcher) {
    SetDispatcherHooks({{}, {}, {Step("media")}});
    HeadlessWindow window(RecordingOptions());
    window.PostExitCommand();
    window.RunModal();
    // Without an event handler, exit still goes through the dispatcher's stopped path, so the stop
    // steps run before the close.
    EXPECT_EQ(log.Lines(), (Lines{"window running", "window exit", "stop media", "window close"}));
}

TEST_F(WindowRun, ExitWithEngineShutsItDownAndWaitsForItsStoppedEvent) {
    SetDispatcherHooks({{}, {}, {Step("media")}});
    StoppingEngine engine;
    GuiEvents events(engine);
    HeadlessWindow window(RecordingOptions());
    window.SetEventHandler(&events);
    window.PostExitCommand();
    window.RunModal();
    // With a handler attached, exit calls the engine's Stop. StoppingEngine then posts
    // EventEngineStopped, which runs the steps and closes the window.
    EXPECT_EQ(engine.Calls(), (Lines{"Stop"}));
    EXPECT_EQ(log.Lines(), (Lines{"window running", "window exit", "stop media", "window close"}));
}

TEST_F(WindowRun, RequestsFromOtherThreadsRunOnTheWindowThreadInOrder) {
    RecordingEngine engine;
    GuiEvents events(engine);
    HeadlessWindow window(RecordingOptions());
    window.SetEventHandler(&events);
    std::thread poster([&] {
        window.PostRestore();
        window.PostDialNumber("123");
        window.PostLayoutRequest();
        window.PostClose();
        window.PostRestore();  // after the closing message: never handled
    });
    poster.join();
    window.RunModal();
    EXPECT_EQ(log.Lines(), (Lines{"window running", "window restore", "window dial 123", "window layout 1", "window close"}));
    EXPECT_EQ(engine.Calls(), (Lines{"makeCall 0 123"}));
    EXPECT_EQ(window.GetAppliedColumnCount(), 1);
}

TEST_F(WindowRun, PresenceEventsRefreshThenTellTheQueuesDialog) {
    DispatcherHooks hooks;
    // The expected order shows that reset runs first, and that the changed event refreshes
    // presence and then notifies the queues dialog.
    hooks.refreshPresence = [this] { log.Add("refresh"); };
    hooks.resetPresence = [this] { log.Add("reset"); };
    SetDispatcherHooks(hooks);
    HeadlessWindow window(RecordingOptions());
    PostDispatcherEvent(CEventDispatcher::EventPresenceReset, 0);
    PostDispatcherEvent(CEventDispatcher::EventPresenceChanged, 0);
    PostDispatcherEvent(CEventDispatcher::EventEngineStopped, 0);
    window.RunModal();
    EXPECT_EQ(log.Lines(), (Lines{"window running", "reset", "refresh", "window queues refresh", "window close"}));
}

TEST(HeadlessWindow, PendingNumberIsDialledOnceWhenThePhoneFirstRegisters) {
    RecordingEngine engine;
    GuiEvents events(engine);
    std::string pending = "555";
    Waiter log;
    HeadlessWindow::Options options;
    options.announce = [&](const std::string& line) { log.Add(line); };
    // std::exchange hands out the number and leaves an empty string, so the number can be taken
    // only once. The five states include three registrations, yet only one makeCall is expected.
    options.takePendingCallNumber = [&] { return std::exchange(pending, std::string()); };
    HeadlessWindow window(options);
    window.SetEventHandler(&events);

    VeVoduvStatus status;
    std::thread sipThread([&] {
        // Status changes arrive from another thread, and the window keeps the last state it was
        // given.
        for (int state : {kPhoneConnecting, kPhoneRegistered, kPhoneRegistered, kPhoneNotConnectedReason, kPhoneRegistered}) {
            status.SetState(state);
            window.OnPhoneStatusChanged(&status);
        }
    });
    sipThread.join();
    window.PostClose();
    window.RunModal();
    EXPECT_EQ(engine.Calls(), (Lines{"makeCall 0 555"}));
    EXPECT_TRUE(window.GetPhoneStatus()->IsRegistered());
}

// A number the engine will not call is said so in the transcript, not lost.
TEST(HeadlessWindow, RefusedDialIsRecorded) {
    RecordingEngine engine;
    engine.makeCallResult = false;
    GuiEvents events(engine);
    std::string pending = "555";
    HeadlessWindow::Options options;
    options.takePendingCallNumber = [&] { return std::exchange(pending, std::string()); };
    HeadlessWindow window(options);
    window.SetEventHandler(&events);
    VeVoduvStatus status;
    status.SetState(kPhoneRegistered);
    // When the engine refuses the call, the window's request list must record the refusal.
    window.OnPhoneStatusChanged(&status);
    window.PostClose();
    window.RunModal();
    EXPECT_EQ(engine.Calls(), (Lines{"makeCall 0 555"}));
    const Lines seen = window.Requests();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "call to 555 refused"), seen.end()) << testing::PrintToString(seen);
}

TEST(HeadlessWindow, FreeLineFollowsTheCallsItWasShown) {
    HeadlessWindow window;
    EXPECT_EQ(window.GetFreeLine(), 0);
    CallInfo info;
    info.remoteUser = "100";
    for (auto [line, engineState, freeLine] : std::vector<std::tuple<int, int, int>>{
             {0, CallStateConnected, 1}, {1, CallStateIncoming, 2}, {2, CallStateOutgoing, -1},
             {1, CallStateEnded, 1}, {1, CallStateFailedBusy, 1}, {0, CallStateEndedLocally, 0}}) {
        CallItemWrap item(info, engineState, line);
        window.OnCallStateChanged(&item);
        EXPECT_EQ(window.GetFreeLine(), freeLine) << line << " " << engineState;
    }
    CallItemWrap copy;
    window.GetCallItem(copy, 2);
    EXPECT_EQ(copy.GetState(), kWindowCallRingingOut);
    EXPECT_STREQ(copy.GetRemoteUser(), "100");
}

// The driver's transcript and the log name the window state instead of its number.
TEST_F(WindowRun, CallLinesNameTheWindowState) {
    std::vector<std::string> logged;
    // Captures log output into a local vector. The sink is cleared again before the vector goes
    // out of scope.
    platform::SetLogSink([&logged](int, const std::string& line) { logged.push_back(line); });
    HeadlessWindow window(RecordingOptions());
    CallInfo info;
    info.remoteUser = "100";
    for (int engineState : {CallStateIncoming, CallStateRemoteHold, CallStateEnded}) {
        CallItemWrap item(info, engineState, 1);
        window.OnCallStateChanged(&item);
    }
    platform::SetLogSink(nullptr);
    EXPECT_EQ(log.Lines(),
              (Lines{"window call line 1 state RingingIn remote 100", "window call line 1 state HeldByOther remote 100",
                     "window call line 1 state Ended remote 100"}));
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("call line 1 state Ended remote 100"), std::string::npos) << logged.back();
}

TEST(HeadlessWindow, SpeedDialEntriesOutsideTheListAreRefused) {
    HeadlessWindow window;
    window.SetSpeedDials({{"Reception", "100"}, {"Home", "0123"}});
    ISpeedDialList& list = window.GetSpeedDialList();
    std::string name = "untouched", number = "untouched";
    EXPECT_EQ(list.GetCount(), 2);
    // Indices below 0 or at the count and above return false and leave both outputs untouched.
    EXPECT_FALSE(list.GetEntry(-1, name, number));
    EXPECT_FALSE(list.GetEntry(2, name, number));
    EXPECT_EQ(name + number, "untoucheduntouched");
    EXPECT_TRUE(list.GetEntry(1, name, number));
    EXPECT_EQ(name + "=" + number, "Home=0123");
}

}  // namespace

namespace {

// A job that reads what it was given and leaves a result, as a file dialog would.
class SumJob : public CSTAProxyThread {
public:
    // a_ and b_ are set in the member initializer list, before Start runs, so Run reads the given
    // values.
    SumJob(int a, int b) : a_(a), b_(b) { Start(); }
    int result = 0;
    std::thread::id ranOn;

private:
    void Run() override {
        ranOn = std::this_thread::get_id();
        result = a_ + b_;
    }
    int a_, b_;
};

TEST(STAProxyThread, JobRunsOnItsOwnThreadThenTellsTheWindow) {
    HeadlessWindow window;
    // The job tells the window through the process-wide window services, so they must be set
    // before the job starts.
    SetWindowServices(&window);
    {
        SumJob job(2, 3);
        // Waiting first makes result and ranOn safe to read, because both are written on the job's
        // thread.
        job.WaitDone();
        EXPECT_TRUE(job.IsDone());
        EXPECT_EQ(job.result, 5);
        EXPECT_NE(job.ranOn, std::this_thread::get_id());
    }
    window.PostClose();
    window.RunModal();
    // The finished job shows up as "restart notice", between the start of the run and the close.
    EXPECT_EQ(window.Requests(), (Lines{"running", "restart notice", "close"}));
    SetWindowServices(nullptr);
}

// A job held until the test lets it finish.
class HeldJob : public CSTAProxyThread {
public:
    HeldJob() { Start(); }
    std::promise<void> release;

private:
    void Run() override { finish_.wait(); }
    // Declared after release, so release already exists when its future is taken here.
    std::shared_future<void> finish_ = release.get_future().share();
};

TEST(STAProxyThread, WaitingCallerKeepsHandlingItsEventsAndMayStopWaiting) {
    HeldJob job;
    int pumped = 0;
    // The caller's loop keeps handling events while the job runs.
    job.WaitDone([&] {
        if (++pumped == 3) job.release.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    EXPECT_TRUE(job.IsDone());
    EXPECT_GE(pumped, 3);

    // A loop that is ending stops the wait although the job still runs.
    HeldJob second;
    // Returning false ends the wait while the job still runs. A later WaitDone without a function
    // waits until the job is done.
    second.WaitDone([] { return false; });
    EXPECT_FALSE(second.IsDone());
    second.release.set_value();
    second.WaitDone();
    EXPECT_TRUE(second.IsDone());
}

}  // namespace
