/*
 * Covers what an incoming call sets off: how the external program's parameter text becomes
 * arguments with the caller put in, and how that launch is logged. It also checks which
 * notifications each setting allows, the desk phone status text, and the bridge link. The link
 * sends answer-request signals to a bridge and passes the bridge's requests to a queue that the
 * test drains itself. FakeProgramLauncher records each launch, and the log sink collects lines
 * into a vector until it is reset to null.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/PhoneSettings.h"
#include "platform/Log.h"
#include "platform/ProgramLauncher.h"
#include "tests/ini/TempDir.h"
#include "tests/platform/FakeBridge.h"
#include "ui/services/DeskPhoneCall.h"
#include "ui/services/ExternalProgram.h"
#include "ui/services/IncomingCallNotifier.h"
#include "ui/services/TelephonyBridge.h"

namespace {

using Words = std::vector<std::string>;

// The text is split into words before %callid% (in either case) is replaced, and quotes group
// words and are removed. So a caller such as "201 --delete-all" or "$(id);x" stays inside one
// argument and never adds a word. Empty parameter text gives no arguments. Two markers in one word
// are both replaced: "%callid%%callid%" with "7" gives "77".
TEST(ExternalProgram, ArgumentsAreSplitBeforeTheCallerIsPutIn) {
    struct Case {
        const char* parameters;
        const char* caller;
        Words arguments;
    } cases[] = {
        {"-yourparam %callid%", "201", {"-yourparam", "201"}},
        {"-yourparam %callid%", "201 --delete-all", {"-yourparam", "201 --delete-all"}},
        {"--from=%CALLID%@pbx  -q", "a\"b'c", {"--from=a\"b'c@pbx", "-q"}},
        {"\"C:/a b/x.txt\" '%callid%' ''", "$(id);x", {"C:/a b/x.txt", "$(id);x", ""}},
        {"", "201", {}},
        {"%callid%%callid%", "7", {"77"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extprog::ArgumentsFor(c.parameters, c.caller), c.arguments) << c.parameters << " / " << c.caller;
    }
}

// The command's surrounding spaces and outer quotes are removed before launching, so the program
// path keeps its inner space. The log shows program and replaced parameters in brackets, and a
// failed launch appends " failed" and makes RunForIncomingCall return false.
TEST(ExternalProgram, StartedAndLoggedWithTheReplacedParameterText) {
    CPhoneSettings settings;
    settings.ExecCmdStr = " \"/opt/crm/bin/pop up\" ";
    settings.ExecCmdParams = "-yourparam %callid%";
    platform::FakeProgramLauncher launcher;
    std::vector<std::string> log;
    platform::SetLogSink([&](int, const std::string& line) { log.push_back(line); });

    EXPECT_TRUE(extprog::RunForIncomingCall(settings, "201", launcher));
    launcher.result = false;
    EXPECT_FALSE(extprog::RunForIncomingCall(settings, "202", launcher));
    // The sink lambda captures the local vector by reference, so it is removed before the test
    // ends rather than left pointing at a destroyed vector.
    platform::SetLogSink(nullptr);

    ASSERT_EQ(launcher.launched.size(), 2u);
    EXPECT_EQ(launcher.launched[0].program, "/opt/crm/bin/pop up");
    EXPECT_EQ(launcher.launched[0].arguments, (Words{"-yourparam", "201"}));
    EXPECT_EQ(log, (Words{"Executing [/opt/crm/bin/pop up][-yourparam 201] \n",
                          "Executing [/opt/crm/bin/pop up][-yourparam 202] failed\n"}));
}

// NotifyTAPI alone gives one signal, and NotifyEXEC alone gives one launch. The restore callback
// fired only in the row with autoPopup 2. The signal only counts when the caller passed on is
// "201", so the number is checked too.
TEST(IncomingCall, EachNotificationFollowsItsSetting) {
    struct Case {
        bool tapi, exec;
        int autoPopup;
        int signals, launches, restores;
    } cases[] = {
        {false, false, 0, 0, 0, 0},
        {true, false, 1, 1, 0, 0},
        {false, true, 0, 0, 1, 0},
        {true, true, 2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        CPhoneSettings settings;
        settings.NotifyTAPI = c.tapi;
        settings.NotifyEXEC = c.exec;
        settings.autoPopup = c.autoPopup;
        platform::FakeProgramLauncher launcher;
        int signals = 0, restores = 0;
        incoming::NotifyIncomingCall("201", settings,
                                     {[&](const std::string& caller) { signals += caller == "201"; }, &launcher,
                                      [&] { ++restores; }});
        EXPECT_EQ(signals, c.signals);
        EXPECT_EQ(static_cast<int>(launcher.launched.size()), c.launches);
        EXPECT_EQ(restores, c.restores);
    }
}

// With default settings, a failed status is replaced by the http-access text, and a successful one
// shows its own text unchanged.
TEST(DeskPhoneStatus, FailureShowsTheLocalisedHttpFailText) {
    CPhoneSettings settings;
    EXPECT_EQ(deskphone::StatusText({true, "Calling"}, settings), "Calling");
    EXPECT_EQ(deskphone::StatusText({false, ""}, settings),
              "Deskphone mode requires http access to trigger calls from remote locations");
}

// Each test gets its own temporary XDG_RUNTIME_DIR. Executor hands the link a function that only
// queues jobs under the mutex, so nothing the link posts runs until the test runs it, as a window
// thread's queue would.
class BridgeLinkTest : public ::testing::Test {
protected:
    TempDir runtime;
    tapi::BridgeLink link;
    std::vector<std::function<void()>> queued;  // the GUI thread's queue
    std::mutex lock;

    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    void TearDown() override { link.Shutdown(); }
    // The link may call the executor from its own thread, so pushing into queued is guarded by
    // lock.
    SL::Executor Executor() {
        return [this](SL::Job job) {
            std::lock_guard guard(lock);
            queued.push_back(std::move(job));
        };
    }
};

TEST_F(BridgeLinkTest, SignalsCountUpAndRequestsReachTheWindowThread) {
    FakeBridge bridge(4301);
    ASSERT_TRUE(bridge.Ready());
    std::vector<std::string> requests;
    ASSERT_TRUE(link.Start(4301, [&](const std::string& number) { requests.push_back(number); }, Executor()));
    link.EmitAnswerRequest("201");
    link.EmitAnswerRequest("202");
    link.EmitAnswerRequest("203");

    // Messages 0 to 3 are the link's setup: the slot, the signal and then Ready. Messages 4 to 6
    // are the three emits, whose handles count up by one from the first: first, first+1, first+2
    // for 201, 202, 203.
    auto messages = bridge.WaitForMessages(7);
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[1].name, "TevraTapiRequestSlot");
    EXPECT_EQ(messages[2].name, "AnswerRequestSignal");
    EXPECT_EQ(messages[3].type, SL::wire::Type::Ready);
    int32_t first = std::get<int32_t>(messages[4].params[0].value);
    for (int i = 0; i < 3; ++i) {
        const auto& emit = messages[4 + i];
        EXPECT_EQ(emit.name, "AnswerRequestSignal");
        ASSERT_EQ(emit.params.size(), 2u);
        EXPECT_EQ(emit.params[0], (SL::wire::Param{"DevCallHandle", first + i}));
        EXPECT_EQ(emit.params[1], (SL::wire::Param{"IncommingAddress", std::string("20") + char('1' + i)}));
    }

    // The second call carries no DestAddress and must reach the callback as an empty number.
    bridge.Call("TevraTapiRequestSlot", {{"DestAddress", std::string("0301234 56")}});
    bridge.Call("TevraTapiRequestSlot", {});
    // Polls up to 400 times at 50 ms, about 20 seconds, for both requests to be queued.
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard guard(lock);
            if (queued.size() >= 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard guard(lock);
        jobs.swap(queued);
    }
    // No request has arrived before the queued jobs run, so the callback is only ever run through
    // the executor, not on the link's thread.
    EXPECT_TRUE(requests.empty());
    for (auto& job : jobs) job();
    EXPECT_EQ(requests, (Words{"0301234 56", ""}));
}

// With no bridge on port 4302, Start returns false. Emitting and Shutdown still return, and
// TearDown calls Shutdown a second time.
TEST_F(BridgeLinkTest, WithoutABridgeTheWindowGoesOn) {
    EXPECT_FALSE(link.Start(4302, [](const std::string&) {}, Executor()));
    link.EmitAnswerRequest("201");  // nothing to send to, nothing breaks
    link.Shutdown();
}

}  // namespace
