/*
 * Tests that GuiEvents turns each window action into exactly one call on a RecordingEngine, which
 * stores every call as a line of text, and writes the expected log line. They also check how login
 * parameters are adjusted and stored, and what each call is recorded with. Separate tables check
 * how engine call states map to window states and that every state of both enums has a distinct
 * name. The remaining tests check that CallItemWrap answers from a copy taken at construction, and
 * that each phone error code has its English text in the shipped strings_en.ini.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RecordingEngine.h"
#include "app/core/CallItemWrap.h"
#include "app/core/GuiEvents.h"
#include "app/core/PhoneErrors.h"
#include "engine/sip/ICall.h"
#include "platform/Log.h"
#include "tests/support/LogCapture.h"

namespace {

// Never read: the engine only passes the record on.
TunnelInfo& AnyTunnelInfo() {
    // A static buffer, so the reference returned here stays valid for every case that uses it.
    alignas(16) static unsigned char storage[64];
    return *reinterpret_cast<TunnelInfo*>(storage);
}

// One forwarding case: a label for failure messages, the action to run on the handler, the exact
// engine records expected, and the single expected log line.
struct ForwardCase {
    const char* name;
    std::function<void(IPhoneGuiEventHandler&)> act;
    std::vector<std::string> engineCalls;
    const char* logLine;  // null: the action writes nothing
};

TEST(GuiEvents, EachActionReachesItsEngineOperationWithItsLogText) {
    LoginParams login;
    login.user = "201";
    login.server = "pbx";
    login.port = 5062;
    // The records show how arguments reach the engine. Booleans appear as 1 or 0, and MuteCall
    // passes only its flag, so MuteCall(2, true) becomes "muteCall 1". SetDtmfOptions(true, false,
    // true, 96) becomes "setDtmfOptions 101 96". postLogin sends the presence and resubscribe
    // flags as 0.
    const std::vector<ForwardCase> cases = {
        {"MakeCall", [](auto& h) { EXPECT_TRUE(h.MakeCall(1, "123")); }, {"makeCall 1 123"}, nullptr},
        {"MakePickupCall", [](auto& h) { EXPECT_TRUE(h.MakePickupCall(2, "300", "abc")); },
         {"makePickupCall 2 300 abc"}, nullptr},
        {"HangUp", [](auto& h) { h.HangUp(2); }, {"cancelCall 2"}, nullptr},
        {"AcceptCall", [](auto& h) { h.AcceptCall(0); }, {"acceptCall 0"}, nullptr},
        {"HoldCall", [](auto& h) { EXPECT_TRUE(h.HoldCall(1, true)); }, {"holdCall 1 1"}, nullptr},
        {"BlindTransfer", [](auto& h) { h.BlindTransfer(0, "400"); }, {"BXfer 0 400"}, nullptr},
        {"AttendedTransfer", [](auto& h) { h.AttendedTransfer(0, 2); }, {"AXfer 0 2"}, nullptr},
        {"MuteCall ignores its line", [](auto& h) { h.MuteCall(2, true); }, {"muteCall 1"}, nullptr},
        {"RecordCall", [](auto& h) { h.RecordCall(1, false); }, {"recordCall 1 0"}, nullptr},
        {"SetVolume", [](auto& h) { h.SetVolume(-500); }, {"setVolume -500"}, nullptr},
        {"SendDtmf", [](auto& h) { h.SendDtmf(0, 11); }, {"sendDtmf 0 11"}, nullptr},
        {"postLogin", [&](auto& h) { h.postLogin(login); },
         {"postRegisterPhone 201@pbx:5062 presenceOnly=0 resubscribe=0 authByPassword=0"}, "GuiEvent - postLogin()\n"},
        {"DoPlayDialtone", [](auto& h) { h.DoPlayDialtone(1); }, {"playDialtone 1"},
         "GuiEvent - DoPlayDialtone() - line 1\n"},
        {"DoPlayAlerting", [](auto& h) { h.DoPlayAlerting(2); }, {"playAlerting 2"},
         "GuiEvent - DoPlayAlerting() - line 2\n"},
        {"DoPlayRinging", [](auto& h) { h.DoPlayRinging(0); }, {"playRinging 0"},
         "GuiEvent - DoPlayRinging() - line 0\n"},
        {"DoPlayBusy", [](auto& h) { h.DoPlayBusy(); }, {"playBusy"}, "GuiEvent - DoPlayBusy()\n"},
        {"DoStopPlaying", [](auto& h) { h.DoStopPlaying(-1); }, {"stopPlaying -1"},
         "GuiEvent - DoStopPlaying() - line -1\n"},
        {"SetDtmfOptions", [](auto& h) { h.SetDtmfOptions(true, false, true, 96); }, {"setDtmfOptions 101 96"}, nullptr},
        {"SetCodecs", [](auto& h) { h.SetCodecs({"PCMU", "GSM"}); }, {"setCodecs PCMU GSM"}, nullptr},
        {"ConfigureBridge", [](auto& h) { h.ConfigureBridge(AnyTunnelInfo(), 5080, nullptr); },
         {"configureBridge 5080 (null)"}, "GuiEvent - ConfigureBridge()\n"},
        {"Shutdown", [](auto& h) { h.Shutdown(); }, {"Stop"}, "GuiEvent - Shutdown()\n"},
        {"Logout", [](auto& h) { h.Logout(); }, {"UnregisterPhone"}, "GuiEvent - Logout()\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine, handler and log capture for each case, so no case sees records or log
        // lines left by an earlier one.
        RecordingEngine engine;
        GuiEvents events(engine);
        testsupport::LogCapture log(testsupport::LogCapture::Levels::Prefixed);
        c.act(events);
        EXPECT_EQ(engine.Calls(), c.engineCalls);
        std::vector<std::string> expectedLog;
        // With the Prefixed setting, every captured line begins with "1 ", so only that prefix is
        // added to the expected text.
        if (c.logLine) expectedLog.push_back(std::string("1 ") + c.logLine);
        EXPECT_EQ(log.Lines(), expectedLog);
    }
}

TEST(GuiEvents, MakeCallPassesTheEnginesResultBack) {
    RecordingEngine engine;
    GuiEvents events(engine);
    // The recording engine's makeCallResult is what both MakeCall and MakePickupCall return, and
    // the handler passes it back unchanged.
    engine.makeCallResult = false;
    EXPECT_FALSE(events.MakeCall(0, "1"));
    EXPECT_FALSE(events.MakePickupCall(0, "1", "x"));
    engine.makeCallResult = true;
    EXPECT_TRUE(events.MakeCall(0, "1"));
}

// preLogin clears presenceOnly and resubscribe but keeps authByPassword, and it stores
// user@server:port as the voice-mail target. DoSubscribe turns the parameters into a presence-only
// login without password, sends both pre- and post-register, and leaves the stored target
// unchanged. Logout empties the target again, which shows in the record as "@:0".
TEST(GuiEvents, LoginFlagsAndTheStoredVoiceMailAddress) {
    RecordingEngine engine;
    GuiEvents events(engine);
    testsupport::LogCapture log(testsupport::LogCapture::Levels::Prefixed);

    // Before any login the voice-mail address is empty.
    events.DivertToVMail(-1);

    LoginParams login;
    login.user = "201";
    login.server = "pbx";
    login.port = 5062;
    login.presenceOnly = true;
    login.resubscribe = true;
    login.authByPassword = true;
    events.preLogin(login);
    EXPECT_FALSE(login.presenceOnly);
    EXPECT_FALSE(login.resubscribe);
    EXPECT_TRUE(login.authByPassword);
    events.DivertToVMail(1);

    // A presence-only subscription stores nothing.
    LoginParams other;
    other.user = "999";
    other.server = "elsewhere";
    other.port = 7;
    other.authByPassword = true;
    events.DoSubscribe(other);
    EXPECT_TRUE(other.presenceOnly);
    EXPECT_FALSE(other.authByPassword);
    events.DivertToVMail(2);

    events.Logout();
    events.DivertToVMail(0);

    EXPECT_EQ(engine.Calls(), (std::vector<std::string>{
                                  "divertToVM -1 @:0",
                                  "preRegisterPhone 201@pbx:5062 presenceOnly=0 resubscribe=0 authByPassword=1",
                                  "divertToVM 1 201@pbx:5062",
                                  "preRegisterPhone 999@elsewhere:7 presenceOnly=1 resubscribe=0 authByPassword=0",
                                  "postRegisterPhone 999@elsewhere:7 presenceOnly=1 resubscribe=0 authByPassword=0",
                                  "divertToVM 2 201@pbx:5062",
                                  "UnregisterPhone",
                                  "divertToVM 0 @:0",
                              }));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"1 GuiEvent - preLogin()\n", "1 GuiEvent - DoSubscribe()\n",
                                                     "1 GuiEvent - Logout()\n"}));
}

TEST(CallItemWrap, EngineStatesMapToWindowStates) {
    // Engine states do not map one to one. UnholdPending shows as on hold, HoldPending as still
    // connected, Transferred as ended locally, and values outside the enum as None.
    const std::vector<std::pair<int, int>> table = {
        {CallStateNone, kWindowCallNone},
        {CallStateIncoming, kWindowCallRingingIn},
        {CallStateOutgoing, kWindowCallRingingOut},
        {CallStateConnected, kWindowCallConnected},
        {CallStateRemoteHold, kWindowCallHeldByOther},
        {CallStateLocalHold, kWindowCallOnHold},
        {CallStateUnholdPending, kWindowCallOnHold},
        {CallStateHoldPending, kWindowCallConnected},
        {CallStateEnded, kWindowCallEnded},
        {CallStateEndedLocally, kWindowCallEndedLocally},
        {CallStateTransferred, kWindowCallEndedLocally},
        {-1, kWindowCallNone},
        {20, kWindowCallNone},
    };
    for (const auto& [engineState, windowState] : table) EXPECT_EQ(ToWindowCallState(engineState), windowState) << engineState;
    // Every failure state from FailedNotFound to FailedServerError shows as None in the window.
    for (int failed = CallStateFailedNotFound; failed <= CallStateFailedServerError; ++failed)
        EXPECT_EQ(ToWindowCallState(failed), kWindowCallNone) << failed;
}

// Both state enums, from their first value to their last: a state added
// without a name, or named like another, shows here.
TEST(StateName, EveryCallStateHasItsOwnName) {
    // One enum under test: a label for messages, its last value, and a function that names a value
    // of it. Values are assumed to run without gaps from 0 to last.
    struct Enum {
        const char* what;
        int last;
        std::function<std::string(int)> name;
    };
    const std::vector<Enum> enums = {
        {"engine", CallStateFailedServerError, [](int n) { return StateName(static_cast<CallState>(n)); }},
        {"window", kWindowCallEndedLocally, [](int n) { return StateName(static_cast<WindowCallState>(n)); }},
    };
    for (const Enum& e : enums) {
        std::set<std::string> seen;
        for (int n = 0; n <= e.last; ++n) {
            const std::string name = e.name(n);
            EXPECT_FALSE(name.empty()) << e.what << " " << n;
            EXPECT_NE(name, "Unknown") << e.what << " " << n;
            // insert(...).second is false when the name has already been seen, which catches two
            // states that share a name.
            EXPECT_TRUE(seen.insert(name).second) << e.what << " " << n << " repeats " << name;
        }
        EXPECT_EQ(e.name(-1), "Unknown") << e.what;
        EXPECT_EQ(e.name(e.last + 1), "Unknown") << e.what;
    }
    EXPECT_STREQ(StateName(CallStateUnholdPending), "UnholdPending");
    EXPECT_STREQ(StateName(kWindowCallHeldByOther), "HeldByOther");
}

// The item copies the CallInfo when it is built. Changing info.remoteUser afterwards must not
// change what the item reports, and an item built without a line reports line -1.
TEST(CallItemWrap, AnswersFromItsOwnCopyOfTheCall) {
    CallInfo info;
    info.lineDisplayName = "Desk";
    info.lineUser = "201";
    info.remoteDisplayName = "Reception";
    info.remoteUser = "100";
    info.incoming = true;
    CallItemWrap item(info, CallStateHoldPending);
    info.remoteUser = "changed";
    EXPECT_TRUE(item.IsIncoming());
    EXPECT_STREQ(item.GetLineName(), "Desk");
    EXPECT_STREQ(item.GetLineUser(), "201");
    EXPECT_STREQ(item.GetRemoteName(), "Reception");
    EXPECT_STREQ(item.GetRemoteUser(), "100");
    EXPECT_EQ(item.GetState(), kWindowCallConnected);
    EXPECT_EQ(item.GetLine(), -1);

    // An empty holder gives state None and empty strings, not a failure.
    CallItemWrap none{MTObjects::THolder<ICall>()};
    EXPECT_EQ(none.GetState(), kWindowCallNone);
    EXPECT_STREQ(none.GetRemoteUser(), "");
    EXPECT_EQ(none.GetLine(), -1);
}

TEST(PhoneErrors, EveryCodeHasItsTextInTheShippedLanguageFile) {
    std::map<std::string, std::string> shipped;
    // TEVRA_BUILD_DATA_DIR is a path supplied by the build. The file is read as key=value lines,
    // split at the first '=', so a value may itself contain '='.
    std::ifstream file(std::string(TEVRA_BUILD_DATA_DIR) + "/strings_en.ini");
    ASSERT_TRUE(file.good());
    for (std::string line; std::getline(file, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos) shipped[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // Error codes are taken to run without gaps from kPhoneErrInvalidExtension to
    // kPhoneErrNoMediaPort. Codes outside that range, including 0, have no text.
    for (int code = kPhoneErrInvalidExtension; code <= kPhoneErrNoMediaPort; ++code) {
        const PhoneErrorText* text = FindPhoneErrorText(code);
        ASSERT_NE(text, nullptr) << code;
        // operator[] gives an empty string for a key the file lacks, so a missing translation
        // fails here as a mismatch.
        EXPECT_EQ(shipped[text->key], text->english) << code;
    }
    EXPECT_EQ(FindPhoneErrorText(0), nullptr);
    EXPECT_EQ(FindPhoneErrorText(kPhoneErrNoMediaPort + 1), nullptr);
}

}  // namespace
