// The phone engine's call slots, call events, tones and feature codes, against fakes.
#include <gtest/gtest.h>

#include "PhoneEngineFixture.h"
#include "app/core/ICallItem.h"
#include "app/core/PhoneErrors.h"
#include "app/phone/FeatureCodes.h"
#include "app/phone/SipStatusError.h"
#include "engine/media/ISoundCapture.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayer.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "engine/sip/CallInfo.h"
#include "platform/Log.h"
#include "platform/MemorySoundDevice.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

using MTObjects::THolder;
using phone_test::FakeCall;
using phone_test::PhoneEngineFixture;

namespace {

class CallsTest : public PhoneEngineFixture {
protected:
    void SetUp() override {
        PhoneEngineFixture::SetUp();
        LoginParams login = Login();
        Engine().preRegisterPhone(login);
        journal.Clear();
    }
};

TEST_F(CallsTest, OutgoingCallsFillTheirSlot) {
    EXPECT_TRUE(Engine().makeCall(2, "sip:300@pbx.test"));
    EXPECT_TRUE(journal.Has("line2 call sip:300@pbx.test"));
    // The line's default listener: the engine itself.
    EXPECT_TRUE(CurrentLine().LastListener().IsNull());
    EXPECT_EQ(Engine().GetCall(2).Get(), CurrentLine().LastCall().Get());

    EXPECT_TRUE(Engine().makePickupCall(1, "*8", "a84b4c76e66710"));
    EXPECT_TRUE(journal.Has("line2 call *8 replaces TevraCallID=a84b4c76e66710"));

    // A call the line refuses leaves the slot without a usable call.
    THolder<FakeCall> refused(new FakeCall(journal, "refused", CallStateNone));
    refused->valid = false;
    CurrentLine().SetNextCall(THolder<ICall>(refused.Get()));
    EXPECT_FALSE(Engine().makeCall(0, "x"));
    EXPECT_TRUE(Engine().GetCall(0).IsEmpty());

    // Indexes that name no line touch nothing.
    journal.Clear();
    EXPECT_FALSE(Engine().makeCall(3, "x"));
    EXPECT_FALSE(Engine().makeCall(-1, "x"));
    EXPECT_FALSE(Engine().makePickupCall(7, "x", "y"));
    EXPECT_FALSE(journal.Ends("call x"));
}

// The window hears of a call as it is placed (dialling, with the number
// dialled), so one refused before it ever rings is a call it has seen; what
// the call did before it reached its slot follows.
TEST_F(CallsTest, APlacedCallIsToldToTheWindowAsDialling) {
    THolder<FakeCall> placed(new FakeCall(journal, "placed", CallStateNone));
    CurrentLine().SetNextCall(THolder<ICall>(placed.Get()));
    EXPECT_TRUE(Engine().makeCall(1, "300"));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"line2 call 300", "gui call line=1 state=Dialling remote=300"}));
    placed->Forget();

    // Refused as busy while it was still on its way into the slot.
    THolder<FakeCall> busy(new FakeCall(journal, "busy", CallStateFailedBusy));
    CurrentLine().SetNextCall(THolder<ICall>(busy.Get()));
    journal.Clear();
    EXPECT_TRUE(Engine().makePickupCall(2, "*8", "a1"));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"line2 call *8 replaces TevraCallID=a1",
                                                           "gui call line=2 state=Dialling remote=*8",
                                                           "gui call line=2 state=None remote="}));
    busy->Forget();
}

// A call the line cannot place (it makes none when the call's media cannot
// be opened) is no silent refusal: the window hears it dialled, the reason,
// then the call failed, so its line goes back to idle with the call in the
// history. For a pick-up call too.
TEST_F(CallsTest, ACallTheLineCannotPlaceIsToldToTheWindowWithItsReason) {
    const std::string reason = "gui error " + std::to_string(kPhoneErrNoMediaPort);
    for (const bool pickup : {false, true}) {
        SCOPED_TRACE(pickup ? "pick-up" : "call");
        THolder<FakeCall> none(new FakeCall(journal, "none", CallStateNone));
        none->valid = false;
        CurrentLine().SetNextCall(THolder<ICall>(none.Get()));
        journal.Clear();
        EXPECT_FALSE(pickup ? Engine().makePickupCall(2, "301", "a1") : Engine().makeCall(2, "301"));
        std::vector<std::string> gui;
        for (const std::string& entry : journal.Entries())
            if (entry.rfind("gui", 0) == 0) gui.push_back(entry);
        EXPECT_EQ(gui, (std::vector<std::string>{"gui call line=2 state=Dialling remote=301", reason,
                                                 "gui call line=2 state=None remote=301"}));
        EXPECT_TRUE(Engine().GetCall(2).IsEmpty());
    }
}

// A line whose call has not ended is busy: a new call on it is refused and
// the call there stays reachable (a held call could otherwise only be ended
// by the far side).
TEST_F(CallsTest, ANewCallNeverTakesTheSlotOfACallThatHasNotEnded) {
    struct Case {
        int state;
        bool busy;
    };
    const Case cases[] = {
        {CallStateNone, true},           {CallStateIncoming, true},      {CallStateOutgoing, true},
        {CallStateConnected, true},      {CallStateRemoteHold, true},    {CallStateLocalHold, true},
        {CallStateUnholdPending, true},  {CallStateHoldPending, true},   {CallStateEnded, false},
        {CallStateEndedLocally, false},  {CallStateTransferred, false},  {CallStateFailedBusy, false},
        {CallStateFailedServerError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        auto call = IncomingCall(1, "held", c.state);
        journal.Clear();
        if (c.busy) {
            EXPECT_FALSE(Engine().makePickupCall(1, "*8", "id"));
        }
        EXPECT_EQ(Engine().makeCall(1, "sip:400@pbx.test"), !c.busy);
        EXPECT_EQ(Engine().GetCall(1).Get() == call.Get(), c.busy);
        EXPECT_EQ(journal.Ends("call sip:400@pbx.test"), !c.busy);
        EXPECT_FALSE(journal.Ends("replaces TevraCallID=id"));
        if (c.busy) {
            // Hung up, the call is on its way out: the line is free at once.
            Engine().cancelCall(1);
            EXPECT_TRUE(journal.Has("held hangup"));
            EXPECT_TRUE(Engine().makeCall(1, "sip:401@pbx.test"));
        }
        call->Forget();
    }
}

TEST_F(CallsTest, HoldAndDtmfDependOnTheCallState) {
    struct Case {
        int state;
        bool holdTrue;   // hold(true) is sent
        bool holdFalse;  // hold(false) is sent
        bool dtmf;
    };
    const Case cases[] = {
        {CallStateIncoming, false, false, false},   {CallStateOutgoing, false, false, false},
        {CallStateConnected, true, false, true},    {CallStateRemoteHold, false, false, false},
        {CallStateLocalHold, false, true, false},   {CallStateUnholdPending, false, false, false},
        {CallStateHoldPending, false, false, false}, {CallStateEnded, false, false, false},
    };
    LineSettings s = CurrentLine().GetSettings();
    s.dtmfType_ = kDtmfRfc2833 | kDtmfInBand;
    CurrentLine().SetSettings(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        auto call = IncomingCall(1, "c", c.state);
        journal.Clear();
        EXPECT_EQ(Engine().holdCall(1, true), c.holdTrue);
        EXPECT_EQ(Engine().holdCall(1, false), c.holdFalse);
        Engine().sendDtmf(1, 11);
        EXPECT_EQ(journal.Has("c hold"), c.holdTrue);
        EXPECT_EQ(journal.Has("c unhold"), c.holdFalse);
        EXPECT_EQ(journal.Has("c dtmf 11 250ms methods=5"), c.dtmf);
        call->Forget();
    }
    journal.Clear();
    EXPECT_FALSE(Engine().holdCall(-1, true));
    Engine().sendDtmf(1, 16);
    Engine().sendDtmf(1, -1);
    EXPECT_TRUE(journal.Entries().empty());
}

TEST_F(CallsTest, OperationsOnTheCallOfALine) {
    auto first = IncomingCall(0, "a", CallStateConnected);
    auto second = IncomingCall(2, "b", CallStateConnected);
    journal.Clear();
    Engine().acceptCall(0);
    Engine().recordCall(0, true);
    Engine().BXfer(0, "sip:400@pbx.test");
    Engine().AXfer(0, 2);
    Engine().AXfer(0, 1);   // empty slot
    Engine().AXfer(0, -1);  // no line
    Engine().cancelCall(2);
    Engine().cancelCall(1);  // empty slot
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"a accept", "a record on", "a blind transfer sip:400@pbx.test",
                                                           "a attended transfer to b", "b hangup"}));
    first->Forget();
    second->Forget();
}

// The call refuses what it is asked (it ended or changed state in between):
// the refusal is logged with the state the call is in, and a refused hold
// answers false so the window does not wait for a hold that is not coming.
TEST_F(CallsTest, OperationsTheCallRefusesAreLoggedWithItsState) {
    std::vector<std::string> logged;
    std::mutex logLock;
    platform::SetLogSink([&](int, const std::string& line) {
        std::lock_guard guard(logLock);
        if (line.find("refused") != std::string::npos) logged.push_back(line);
    });
    auto call = IncomingCall(0, "r", CallStateConnected);
    auto other = IncomingCall(1, "o", CallStateLocalHold);
    call->refuse = true;
    other->refuse = true;
    Engine().acceptCall(0);
    EXPECT_FALSE(Engine().holdCall(0, true));
    EXPECT_FALSE(Engine().holdCall(1, false));
    Engine().BXfer(0, "400");
    Engine().AXfer(0, 1);
    Engine().divertToVM(0, "201", "pbx.test", 5060);
    Engine().sendDtmf(0, 5);
    Engine().cancelCall(0);
    platform::SetLogSink(nullptr);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "* acceptCall() - line 0 refused by the call (Connected)\n",
                          "* holdCall() - line 0 refused by the call (Connected)\n",
                          "* holdCall() - line 1 refused by the call (LocalHold)\n",
                          "* BXfer() - line 0 refused by the call (Connected)\n",
                          "* AXfer() - line 0 refused by the call (Connected)\n",
                          "* divertToVM() - line 0 refused by the call (Connected)\n",
                          "* sendDtmf() - line 0 refused by the call (Connected)\n",
                          "* cancelCall() - line 0 refused by the call (Connected)\n",
                      }));
    call->Forget();
    other->Forget();
}

TEST_F(CallsTest, MuteAndVolumeFollowTheWindowsCurrentLine) {
    auto call = IncomingCall(1, "m", CallStateConnected);
    journal.Clear();
    gui.currentLine = -1;
    Engine().muteCall(true);
    Engine().setVolume(-500);
    EXPECT_TRUE(journal.Entries().empty());
    gui.currentLine = 1;
    Engine().muteCall(true);
    Engine().setVolume(-500);
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"m mute on", "m volume -500"}));
    call->Forget();
}

TEST_F(CallsTest, VoiceMailAddressIsCompleteAndLineIndexesAreChecked) {
    auto call = IncomingCall(0, "v");
    journal.Clear();
    for (int line : {-1, 1, 3, -7, 1000}) Engine().divertToVM(line, "201", "pbx.test", 5060);
    EXPECT_TRUE(journal.Entries().empty());
    Engine().divertToVM(0, "201", "pbx.test", 5060);
    EXPECT_TRUE(journal.Has("v divert sip:201@pbx.test:5060;user=vmail"));
    // Longer than any fixed buffer would hold: never cut.
    const std::string user(2000, '7');
    Engine().divertToVM(0, user.c_str(), "pbx.test", 5060);
    EXPECT_TRUE(journal.Has("v divert sip:" + user + "@pbx.test:5060;user=vmail"));
    // A profile's server port 0 means 5060, as for the login.
    journal.Clear();
    Engine().divertToVM(0, "201", "pbx.test", 0);
    EXPECT_TRUE(journal.Has("v divert sip:201@pbx.test:5060;user=vmail")) << journal.Entries().front();
    call->Forget();
}

TEST_F(CallsTest, IncomingCallsTakeTheFreeLineOrAreRefused) {
    struct Case {
        const char* name;
        int free;
        bool autoAnswer;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"free line 1", 1, false, {"gui call line=1 state=RingingIn remote=n"}},
        {"no line free", -1, false, {"n hangup"}},
        {"window answers nonsense", 3, false, {"n hangup"}},
        {"auto-answer: the window is told, then it is answered", 2, true,
         {"gui call line=2 state=RingingIn remote=n", "n accept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.Clear();
        auto call = IncomingCall(c.free, "n", CallStateIncoming, c.autoAnswer);
        EXPECT_EQ(journal.Entries(), c.expected);
        EXPECT_EQ(Engine().GetCall(c.free).Get(), c.free >= 0 && c.free < 3 ? call.Get() : nullptr);
        call->Forget();
    }
    // Empty arguments are only released.
    journal.Clear();
    Engine().newCall(Engine().GetLine(), THolder<ICall>());
    Engine().newCall(THolder<ILine>(), THolder<ICall>(new FakeCall(journal, "z")));
    EXPECT_TRUE(journal.Entries().empty());
}

TEST_F(CallsTest, CallEventsReachTheWindowWithTheSlotOfTheCall) {
    auto call = IncomingCall(2, "e", CallStateIncoming, true);
    journal.Clear();
    call->SetState(CallStateConnected);
    Engine().established(THolder<ICall>(call.Get()));
    call->SetState(CallStateHoldPending);
    Engine().hold(THolder<ICall>(call.Get()));
    call->SetState(CallStateUnholdPending);
    Engine().held(THolder<ICall>(call.Get()));
    call->SetState(CallStateFailedBusy);
    Engine().ended(THolder<ICall>(call.Get()));
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{
                  "gui call line=2 state=Connected remote=e", "gui call line=2 state=Connected remote=e",
                  "gui call line=2 state=OnHold remote=e", "gui call line=2 state=None remote=e"}));
    // A call in no slot is not reported.
    THolder<FakeCall> stray(new FakeCall(journal, "stray"));
    journal.Clear();
    Engine().established(THolder<ICall>(stray.Get()));
    Engine().ringing(THolder<ICall>(stray.Get()));
    EXPECT_TRUE(journal.Entries().empty());
    call->Forget();
}

TEST_F(CallsTest, SuppressedEarlySoundsMuteTheSpeakerUntilTheAnswer) {
    for (bool suppress : {false, true}) {
        SCOPED_TRACE(suppress);
        Engine().setSuppressEarlySounds(suppress);
        ASSERT_TRUE(Engine().makeCall(0, "sip:500@pbx.test"));
        THolder<ICall> call = Engine().GetCall(0);
        journal.Clear();
        Engine().dialing(call);
        Engine().established(call);
        Engine().ended(call);
        const std::string name = dynamic_cast<FakeCall*>(call.Get())->Name();
        std::vector<std::string> speaker = journal.With(name + " speaker");
        if (suppress)
            EXPECT_EQ(speaker, (std::vector<std::string>{name + " speaker muted", name + " speaker unmuted",
                                                         name + " speaker muted"}));
        else
            EXPECT_TRUE(speaker.empty());
        call->SetState(CallStateEnded);  // the slot is free for the next round
        dynamic_cast<FakeCall*>(call.Get())->Forget();
        CurrentLine().Release();
    }
}

TEST(SipStatusToError, EveryListedStatusAndTheRest) {
    const std::pair<int, int> table[] = {
        {403, kPhoneErrForbidden},   {401, kPhoneErrLoginFailedPin},   {407, kPhoneErrLoginFailedPin},
        {404, kPhoneErrNotFound},    {604, kPhoneErrNotFound},         {406, kPhoneErrNotImplemented},
        {416, kPhoneErrNotImplemented}, {420, kPhoneErrNotImplemented}, {505, kPhoneErrNotImplemented},
        {408, kPhoneErrNoAnswer},    {410, kPhoneErrNotAvailable},     {480, kPhoneErrNotAvailable},
        {415, kPhoneErrUnsupportedMedia}, {486, kPhoneErrBusy},        {487, kPhoneErrTerminated},
        {503, kPhoneErrServerUnreachable}, {603, kPhoneErrInvalidExtension}, {0, kPhoneErrServerFailure},
        {500, kPhoneErrServerFailure}, {488, kPhoneErrServerFailure},  {-1, kPhoneErrServerFailure},
    };
    for (auto [status, code] : table) EXPECT_EQ(ErrorCodeForSipStatus(status), code) << status;
}

TEST_F(CallsTest, AFailedRequestShowsItsErrorThenPlaysBusyLocally) {
    auto call = IncomingCall(0, "f", CallStateConnected);
    journal.Clear();
    Engine().RequestFailed(THolder<ICall>(call.Get()), kRequestFailedCall, 486, "Busy Here");
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"gui error 5", "tone create /data/Busy.wav loops=3 pause=0 playback",
                                        "player play Busy.wav volume=0"}));
    call->Forget();
}

// A microphone or speaker lost mid-call is told like a login without them;
// the call stays in its slot, and a call in no slot (a feature code) tells nothing.
TEST_F(CallsTest, ASoundDeviceLostDuringACallIsToldInTheWindow) {
    auto call = IncomingCall(1, "g", CallStateConnected);
    journal.Clear();
    Engine().soundDeviceLost(THolder<ICall>(call.Get()));
    // The call gets its devices anew (no devices here at all), keeping its
    // mute and volume, and the window is told, from the engine's device thread.
    for (int i = 0; i < 500 && journal.With("gui error").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"g mute off", "g speaker unmuted", "g volume 0",
                                                           "gui error " + std::to_string(kPhoneErrNoSound)}));
    EXPECT_EQ(Engine().GetCall(1).Get(), call.Get());

    THolder<FakeCall> stray(new FakeCall(journal, "stray"));
    journal.Clear();
    Engine().soundDeviceLost(THolder<ICall>(stray.Get()));
    EXPECT_TRUE(journal.Entries().empty());
    call->Forget();
}

TEST_F(CallsTest, TonesGoToTheLinesCallOrPlayLocally) {
    auto ringingCall = IncomingCall(1, "r", CallStateIncoming);
    auto connected = IncomingCall(2, "k", CallStateConnected);
    journal.Clear();

    Engine().playRinging(1);
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"r tone none", "tone create /data/Ringing.wav loops=-1 pause=0 ring",
                                                           "r tone Ringing.wav"}));
    journal.Clear();
    Engine().playRinging(0);  // an empty line: the ring device directly
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"player stop Ringing.wav",
                                                           "tone create /data/Ringing.wav loops=-1 pause=0 ring",
                                                           "player play Ringing.wav volume=0"}));
    journal.Clear();
    Engine().playBusy();  // local even while a call is connected
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"player stop Ringing.wav", "player gone Ringing.wav",
                                                           "tone create /data/Busy.wav loops=3 pause=0 playback",
                                                           "player play Busy.wav volume=0"}));
    journal.Clear();
    Engine().playAlerting(2);
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"player stop Busy.wav", "k tone none", "player gone Busy.wav",
                                                           "tone create /data/Alerting.wav loops=-1 pause=0 playback",
                                                           "k tone Alerting.wav"}));
    journal.Clear();
    Engine().stopPlaying(-1);  // the engine's tone only; no call is touched
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"player stop Alerting.wav"}));
    EXPECT_TRUE(Engine().GetTonePlayer().IsNull());
    ringingCall->Forget();
    connected->Forget();
}

TEST_F(CallsTest, DialToneTwiceReplacesTheFirstPlayerWithoutStoppingIt) {
    Engine().playDialtone(0);
    Engine().playDialtone(0);
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"tone create /data/Dialtone.wav loops=-1 pause=0 playback",
                                                           "player play Dialtone.wav volume=0",
                                                           "tone create /data/Dialtone.wav loops=-1 pause=0 playback",
                                                           "player gone Dialtone.wav", "player play Dialtone.wav volume=0"}));
}

TEST_F(CallsTest, AnUnplayableToneIsNeitherStoppedNorReleasedByStop) {
    invalidTones = true;
    Engine().playDialtone(0);
    journal.Clear();
    Engine().stopPlaying(0);
    EXPECT_TRUE(journal.Entries().empty());
    EXPECT_FALSE(Engine().GetTonePlayer().IsNull());
}

TEST_F(CallsTest, FeatureCodeCallsNeverReachTheWindow) {
    for (const char* code : {feature_codes::kAvailable, feature_codes::kAway, feature_codes::kLogInToQueues,
                             feature_codes::kLogOutOfQueues}) {
        SCOPED_TRACE(code);
        journal.Clear();
        Engine().makeBackOfficeCall(code);
        EXPECT_TRUE(journal.Has(std::string("line2 call ") + code));
        THolder<ICall> call = Engine().GetBackOfficeCall();
        ASSERT_FALSE(call.IsEmpty());
        THolder<ICallListener> listener = CurrentLine().LastListener();
        ASSERT_FALSE(listener.IsEmpty());
        listener->dialing(call);
        listener->ringing(call);
        listener->established(call);
        listener->ended(call);
        listener->RequestFailed(call, kRequestFailedCall, 486, nullptr);
        // Even the engine's own events ignore a call in no slot.
        Engine().established(call);
        EXPECT_TRUE(journal.With("gui").empty());
        EXPECT_TRUE(journal.With("tone").empty());
        dynamic_cast<FakeCall*>(call.Get())->Forget();
    }
    // Without a line there is nothing to dial on.
    Engine().UnregisterPhone();
    journal.Clear();
    Engine().makeBackOfficeCall(feature_codes::kAway);
    EXPECT_TRUE(journal.With("line").empty());
}

}  // namespace

namespace {

// Sound devices by the ids the system has now: "" (the default) and the ids
// given; the engine's log and what the tone players were given are kept.
class SoundDevicesTest : public PhoneEngineFixture {
protected:
    PhoneEngineMachinery Machinery() override {
        PhoneEngineMachinery m = PhoneEngineFixture::Machinery();
        m.openDevice = [this](platform::SoundDirection direction, const std::string& id) {
            std::lock_guard guard(lock_);
            // The engine's own looks for a device that is gone are not the test's.
            if (std::this_thread::get_id() == testThread_)
                opened_.push_back((direction == platform::SoundDirection::Capture ? "capture " : "playback ") + id);
            const std::vector<std::string>& present = direction == platform::SoundDirection::Capture ? captures_ : playbacks_;
            if (!id.empty() && std::find(present.begin(), present.end(), id) == present.end()) return std::shared_ptr<platform::SoundDevice>();
            if (id.empty() && noDefault_) return std::shared_ptr<platform::SoundDevice>();
            return std::shared_ptr<platform::SoundDevice>(
                std::make_shared<platform::MemorySoundDevice>(direction, id.empty() ? "default" : id));
        };
        m.setTonePlayerDevices = [this](std::shared_ptr<platform::SoundDevice> playback,
                                        std::shared_ptr<platform::SoundDevice> ring) {
            std::lock_guard guard(lock_);
            tonePlayback_ = playback ? playback->Id() : "none";
            toneRing_ = ring ? ring->Id() : "none";
        };
        return m;
    }
    void SetUp() override {
        platform::SetLogSink([this](int, const std::string& line) {
            std::lock_guard guard(lock_);
            log_ += line;
        });
        PhoneEngineFixture::SetUp();
    }
    void TearDown() override {
        PhoneEngineFixture::TearDown();
        platform::SetLogSink(nullptr);
    }
    std::string Log() {
        std::lock_guard guard(lock_);
        return log_;
    }
    // What the tone players were given last, as "playback ring".
    std::string ToneDevices() {
        std::lock_guard guard(lock_);
        return tonePlayback_ + " " + toneRing_;
    }
    // The devices the system has from now on (the engine's device thread
    // may be looking at them meanwhile).
    void Present(std::vector<std::string> captures, std::vector<std::string> playbacks, bool noDefault = false) {
        std::lock_guard guard(lock_);
        captures_ = std::move(captures);
        playbacks_ = std::move(playbacks);
        noDefault_ = noDefault;
    }
    // Device work after a loss or a new call runs on the engine's device thread.
    static bool Eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
    // The microphone a new call gets, by its device's id; "none" without one.
    std::string CallMicrophone() {
        THolder<ISoundCapture> capture;
        THolder<ISoundPlayer> player;
        Engine().GetContentHandlerFactory().CreateContentHandlers(capture, player, CallInfo());
        std::lock_guard guard(lock_);
        return capture.IsEmpty() ? "none" : opened_.back();
    }

    std::mutex lock_;
    std::vector<std::string> captures_{"mic-usb"};
    std::vector<std::string> playbacks_{"speaker-usb", "headset"};
    bool noDefault_ = false;
    std::vector<std::string> opened_;
    const std::thread::id testThread_ = std::this_thread::get_id();
    std::string tonePlayback_, toneRing_, log_;
};

TEST_F(SoundDevicesTest, StoredDevicesThatAreGoneFallBackToTheDefaultWithALogLine) {
    Engine().initializeSound("mic-usb", "speaker-usb", "headset");
    EXPECT_EQ(ToneDevices(), "speaker-usb headset");
    EXPECT_EQ(CallMicrophone(), "capture mic-usb");
    EXPECT_EQ(Log().find("is gone"), std::string::npos) << Log();

    // The headset and the USB microphone were unplugged since they were chosen.
    Present({}, {"speaker-usb"});
    Engine().initializeSound("mic-usb", "speaker-usb", "headset");
    EXPECT_EQ(ToneDevices(), "speaker-usb default");
    EXPECT_EQ(CallMicrophone(), "capture ");
    EXPECT_NE(Log().find("ringing device \"headset\" is gone; the default device is used"), std::string::npos) << Log();
    EXPECT_NE(Log().find("microphone device \"mic-usb\" is gone; the default device is used"), std::string::npos)
        << Log();

    // No device at all: calls still get made, without sound, and the log says why.
    Present({}, {}, true);
    Engine().initializeSound("mic-usb", "", "headset");
    EXPECT_EQ(ToneDevices(), "none none");
    EXPECT_EQ(CallMicrophone(), "none");
    EXPECT_NE(Log().find("no playback device: there is no default device"), std::string::npos) << Log();
    EXPECT_NE(Log().find("\"headset\" is gone; there is no default device either"), std::string::npos) << Log();
}

// The headset chosen for the speaker and the ring goes during a call: the
// call and the tones go on with the default device, the window is told by
// its text alone, and no tone plays over the call. Plugged back in, the
// headset is taken by the next call and its ring, as Preferences still
// name it, and by a call held meanwhile (which plays nothing, so moves
// without a gap); the call that talks stays where it is.
TEST_F(SoundDevicesTest, AChosenDeviceThatGoesIsToldWithoutAToneAndTakenAgainWhenItComesBack) {
    Engine().initializeSound("", "headset", "headset");
    ASSERT_EQ(ToneDevices(), "headset headset");
    auto call = IncomingCall(0, "g", CallStateConnected);
    auto held = IncomingCall(1, "h", CallStateLocalHold);
    {
        std::lock_guard guard(lock_);
        playbacks_ = {"speaker-usb"};
    }
    journal.Clear();
    Engine().soundDeviceLost(THolder<ICall>(call.Get()));
    ASSERT_TRUE(Eventually([&] { return !journal.With("gui error").empty(); }));
    EXPECT_EQ(journal.With("gui error"), (std::vector<std::string>{"gui error " + std::to_string(kPhoneErrSoundDeviceGone)}));
    EXPECT_TRUE(journal.With("tone").empty()) << "a tone over the live call";
    EXPECT_EQ(ToneDevices(), "default default");
    CallMicrophone();  // a call while the headset is still away
    EXPECT_EQ(ToneDevices(), "default default");

    journal.Clear();
    {
        std::lock_guard guard(lock_);
        playbacks_ = {"speaker-usb", "headset"};
    }
    CallMicrophone();  // the next call
    EXPECT_TRUE(Eventually([&] { return ToneDevices() == "headset headset"; })) << ToneDevices();
    EXPECT_TRUE(Eventually([&] { return journal.With("h ").size() >= 3; }));
    EXPECT_EQ(journal.With("h "), (std::vector<std::string>{"h mute off", "h speaker unmuted", "h volume 0"}));
    EXPECT_TRUE(journal.With("g ").empty());
    EXPECT_NE(Log().find("playback device \"headset\" is gone"), std::string::npos) << Log();
    call->Forget();
    held->Forget();
}

// Without a speaker or a microphone the user is told in the window; a missing
// ringing device alone leaves the calls' sound alone and tells nothing.
TEST_F(SoundDevicesTest, NoSpeakerOrMicrophoneIsToldInTheWindow) {
    const std::string told = "gui error " + std::to_string(kPhoneErrNoSound);
    Engine().initializeSound("mic-usb", "speaker-usb", "headset");
    Present({"mic-usb"}, {"speaker-usb"});
    Engine().initializeSound("mic-usb", "speaker-usb", "headset");
    EXPECT_TRUE(journal.With(told).empty());

    Present({}, {"speaker-usb"}, true);
    Engine().initializeSound("mic-usb", "speaker-usb", "");
    EXPECT_EQ(journal.With(told).size(), 1u);

    Present({"mic-usb"}, {}, true);
    Engine().initializeSound("mic-usb", "speaker-usb", "");
    EXPECT_EQ(journal.With(told).size(), 2u);
}

// A call that connects without a speaker or a microphone tells the window so
// once, however often it connects again (a re-INVITE); one with both tells
// nothing.
TEST_F(SoundDevicesTest, ACallThatConnectsWithoutSoundIsToldOnce) {
    const std::string told = "gui error " + std::to_string(kPhoneErrNoSound);
    Engine().initializeSound("", "", "");
    auto silent = IncomingCall(0, "s", CallStateConnected);
    auto sounding = IncomingCall(1, "t", CallStateConnected);
    sounding->SetPlayerDevice(ISoundPlayerImpl::CreateOn(
        std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Playback, "p")));
    sounding->SetCaptureDevice(ISoundCaptureImpl::Create(
        std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Capture, "c")));
    ASSERT_FALSE(sounding->GetPlayerDevice().IsEmpty());
    ASSERT_FALSE(sounding->GetCaptureDevice().IsEmpty());
    journal.Clear();

    Engine().established(THolder<ICall>(silent.Get()));
    ASSERT_TRUE(Eventually([&] { return !journal.With(told).empty(); })) << Log();
    Engine().established(THolder<ICall>(silent.Get()));
    Engine().established(THolder<ICall>(sounding.Get()));
    // The device thread takes its work in order: a third call's notice comes
    // after whatever the two before it would have told.
    auto third = IncomingCall(2, "u", CallStateConnected);
    Engine().established(THolder<ICall>(third.Get()));
    ASSERT_TRUE(Eventually([&] { return journal.With(told).size() >= 2; })) << Log();
    EXPECT_EQ(journal.With("gui error"), (std::vector<std::string>{told, told}));
    EXPECT_NE(Log().find("line 0 has no speaker"), std::string::npos) << Log();
    silent->Forget();
    sounding->Forget();
    third->Forget();
}

// Tone players that, as the program's, cannot open a device that is gone.
class ToneDevicesTest : public SoundDevicesTest {
protected:
    PhoneEngineMachinery Machinery() override {
        PhoneEngineMachinery m = SoundDevicesTest::Machinery();
        m.createTonePlayer = [this](const std::string& path, int, int, bool ring) {
            std::string device;
            bool there;
            {
                std::lock_guard guard(lock_);
                device = ring ? toneRing_ : tonePlayback_;
                there =
                    device == "default" || std::find(playbacks_.begin(), playbacks_.end(), device) != playbacks_.end();
            }
            const std::string name = path.substr(path.rfind('/') + 1) + "@" + device;
            return THolder<IFilePlayer>(new phone_test::FakePlayer(journal, name, there));
        };
        return m;
    }
};

// The headset chosen for the ring is unplugged while the phone idles. A call
// rings: its ring cannot open the headset, so the default device stands in,
// the call is given the ring again there, and the window is told once. The
// headset plugged back in is found in the background and the ring moves to
// it; a ring stopped is not started again.
TEST_F(ToneDevicesTest, ARingWhoseDeviceWentWhileIdleRingsOnTheDefaultUntilTheDeviceIsBack) {
    const std::string told = "gui error " + std::to_string(kPhoneErrSoundDeviceGone);
    Engine().initializeSound("", "", "headset");
    ASSERT_EQ(ToneDevices(), "default headset");
    auto call = IncomingCall(0, "r", CallStateIncoming);
    Present({"mic-usb"}, {"speaker-usb"});
    journal.Clear();

    Engine().playRinging(0);
    ASSERT_TRUE(Eventually([&] { return journal.Has("r tone Ringing.wav@default"); })) << Log();
    EXPECT_EQ(ToneDevices(), "default default");
    EXPECT_TRUE(journal.Has("r tone Ringing.wav@headset"));
    ASSERT_TRUE(Eventually([&] { return !journal.With("gui error").empty(); }));
    EXPECT_EQ(journal.With("gui error"), (std::vector<std::string>{told}));

    journal.Clear();
    Present({"mic-usb"}, {"speaker-usb", "headset"});
    ASSERT_TRUE(Eventually([&] { return journal.Has("r tone Ringing.wav@headset"); })) << Log();
    EXPECT_EQ(ToneDevices(), "default headset");
    EXPECT_TRUE(journal.With("gui error").empty());

    // Stopped, and the headset goes and comes back: nothing rings again.
    Engine().stopPlaying(0);
    journal.Clear();
    Present({"mic-usb"}, {"speaker-usb"});
    Engine().initializeSound("", "", "headset");
    EXPECT_EQ(ToneDevices(), "default default");
    Present({"mic-usb"}, {"speaker-usb", "headset"});
    Engine().initializeSound("", "", "headset");
    EXPECT_EQ(ToneDevices(), "default headset");
    EXPECT_TRUE(journal.With("tone").empty()) << "a stopped ring rang again";
    EXPECT_TRUE(journal.With("r tone").empty());
    call->Forget();
}

}  // namespace
