// The window's model over the real phone engine in this process, logged in at
// Kamailio on loopback the way the login dialog's OK logs in, against a
// second phone (the phone-engine driver): a call out, an answered call, hold
// and resume from both sides of each, a transfer, a hang-up while the far
// end rings, and the history rows the window is given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "AliceWindow.h"
#include "UdpRequest.h"
#include "app/core/PhoneErrors.h"
#include "engine/sip/ICall.h"
#include "platform/MemorySoundDevice.h"

namespace e2e {
namespace {

using MTObjects::THolder;

TEST_F(WindowModelE2e, LoginCallsHoldFromBothSidesTransferHangUpWhileRingingAndHistory) {
    std::unique_ptr<ConsoleDriver> bob;
    ASSERT_TRUE(StartBob(bob)) << (bob ? bob->Transcript() : std::string()) << KamailioLog();
    AliceWindow alice(registrarPort_);
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
    PhoneGui& model = alice.Model();
    PhoneEngine* engine = &alice.Engine();
    RecordingView& view = alice.View();
    auto tones = alice.Tones();

    auto lineState = [&](int line) { return model.GetLine(line).state; };
    auto waitLine = [&](int line, int state) {
        const bool ok = WaitUntil([&] { return lineState(line) == state; });
        if (!ok) ADD_FAILURE() << "line " << line << " stayed in " << lineState(line) << ", not " << state << "\n"
                               << bob->Transcript() << "--- this side's log\n" << LogSince(0);
        return ok;
    };

    // A call out, answered by bob; each side holds and resumes it.
    model.MakeCall("bob");
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice"));
    bob->Send("accept 0");
    ASSERT_TRUE(waitLine(0, kWindowCallConnected));
    model.SwitchHold();
    ASSERT_TRUE(waitLine(0, kWindowCallOnHold));
    ASSERT_TRUE(Sees(*bob, "call line 0 state HeldByOther"));
    model.SwitchHold();
    ASSERT_TRUE(waitLine(0, kWindowCallConnected));
    bob->Send("hold 0");
    ASSERT_TRUE(waitLine(0, kWindowCallHeldByOther));
    ASSERT_TRUE(Sees(*bob, "call line 0 state OnHold"));
    bob->Send("unhold 0");
    ASSERT_TRUE(waitLine(0, kWindowCallConnected));
    model.HangUp();
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended remote"));
    ASSERT_TRUE(WaitUntil([&] { return view.History().size() == 1; }));

    // A call in, answered from the line button; hold and resume from this
    // side (the answering one) and from the caller's; a key press; then a
    // transfer, which holds first. Bob's phone declines the transfer: the
    // call stays on hold and is still ours to resume and hang up.
    bob->Send("call 0 " + Uri("alice"));
    int in = -1;
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < 3; ++i)
            if (lineState(i) == kWindowCallRingingIn) in = i;
        return in >= 0;
    })) << bob->Transcript();
    model.SelectLine(in);
    ASSERT_TRUE(waitLine(in, kWindowCallConnected));
    model.SwitchHold();
    ASSERT_TRUE(waitLine(in, kWindowCallOnHold));
    ASSERT_TRUE(Sees(*bob, "call line 0 state HeldByOther", 2));
    model.SwitchHold();
    ASSERT_TRUE(waitLine(in, kWindowCallConnected));
    bob->Send("hold 0");
    ASSERT_TRUE(waitLine(in, kWindowCallHeldByOther));
    ASSERT_TRUE(Sees(*bob, "call line 0 state OnHold", 2));
    bob->Send("unhold 0");
    ASSERT_TRUE(waitLine(in, kWindowCallConnected));
    EXPECT_TRUE(model.PressDigit('#'));
    const size_t beforeTransfer = LogMark();
    model.SwitchTransferMode();
    ASSERT_TRUE(waitLine(in, kWindowCallOnHold));
    model.BlindTransfer("carol");
    ASSERT_TRUE(WaitUntil([&] { return LogSince(beforeTransfer).find("* RequestFailed()") != std::string::npos; }))
        << LogSince(beforeTransfer);
    model.SwitchTransferMode();
    model.SwitchHold();
    ASSERT_TRUE(waitLine(in, kWindowCallConnected));
    model.HangUp();
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended remote", 2));
    ASSERT_TRUE(WaitUntil([&] { return view.History().size() == 2; }));

    // Hung up while bob's phone rings: the call only ends, with no error
    // shown and no busy tone.
    {
        std::lock_guard guard(tones->lock);
        tones->names.clear();
    }
    const size_t beforeCancel = LogMark();
    model.MakeCall("bob");
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice", 2));
    int out = -1;
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < 3; ++i)
            if (lineState(i) == kWindowCallRingingOut) out = i;
        return out >= 0;
    })) << lineState(0) << lineState(1) << lineState(2) << "\n" << LogSince(beforeCancel);
    THolder<ICall> ringing = engine->GetCall(out);
    ASSERT_FALSE(ringing.IsEmpty());
    model.HangUp();
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended remote", 3));
    ASSERT_TRUE(WaitUntil([&] { return ringing->GetState() == CallStateEnded; })) << ringing->GetState();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string cancelLog = LogSince(beforeCancel);
    EXPECT_EQ(cancelLog.find("RequestFailed"), std::string::npos) << cancelLog;
    EXPECT_EQ(cancelLog.find("PhoneGui::OnError"), std::string::npos) << cancelLog;
    {
        std::lock_guard guard(tones->lock);
        EXPECT_EQ(std::count(tones->names.begin(), tones->names.end(), "Busy.wav"), 0);
    }
    ringing.Reset();

    // The history rows, in the order the calls ended.
    ASSERT_TRUE(WaitUntil([&] { return view.History().size() == 3; })) << [&] { std::string t; for (auto& h : view.History()) t += h.from + ">" + h.to + " " + h.duration + (h.missed ? " missed\n" : "\n"); return t; }();
    const std::vector<HistoryEntry> history = view.History();
    EXPECT_EQ(history[0].from, "alice");
    EXPECT_EQ(history[0].to, "bob");
    EXPECT_FALSE(history[0].missed);
    EXPECT_EQ(history[1].from, "bob");
    EXPECT_EQ(history[1].to, "alice");
    EXPECT_FALSE(history[1].missed);
    EXPECT_EQ(history[2].from, "alice");
    EXPECT_EQ(history[2].to, "bob");
    EXPECT_TRUE(history[2].missed);

    EXPECT_EQ(bob->Quit(), 0) << bob->Transcript();
    alice.Stop();
}

// A hang-up reaches the far phone before the call's history row is written:
// with the write held, bob's phone hears the BYE of an answered call, the
// CANCEL of a call still ringing at his end and the refusal of his own call
// ringing here, and the row follows once the write goes on.
// The registrar offers no presence: it answers the subscription to every
// extension ("#any-dn#") 404. When a subscription of the registered phone
// ends, the window's model subscribes again; refused again, it must not
// start over and over, hammering the phone system and keeping the window's
// thread busy.
TEST_F(WindowModelE2e, APhoneSystemWithoutPresenceIsNotAskedAgainInALoop) {
    AliceWindow alice(registrarPort_);
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string kSubscribe = "request SUBSCRIBE sip:%23any-dn%23@";
    ASSERT_TRUE(WaitUntil([&] { return count(KamailioLog(), kSubscribe) >= 1; }, 5000)) << KamailioLog();
    const size_t mark = LogMark();
    // As when the engine reports that the presence subscription ended.
    EXPECT_TRUE(alice.Model().OnSubscriptionFinished());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The 404 stands until the next login: the renewal sends nothing.
    EXPECT_EQ(count(KamailioLog(), kSubscribe), 1u) << "SUBSCRIBEs to the registrar";
    EXPECT_EQ(count(LogSince(mark), "GuiEvent - DoSubscribe()"), 1u);
    EXPECT_EQ(alice.Model().GetPhoneStatus()->GetState(), kPhoneRegistered);
}

TEST_F(WindowModelE2e, AHangUpReachesTheFarPhoneWhileTheCallsHistoryRowWaits) {
    std::unique_ptr<ConsoleDriver> bob;
    ASSERT_TRUE(StartBob(bob)) << (bob ? bob->Transcript() : std::string()) << KamailioLog();
    AliceWindow alice(registrarPort_);
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
    PhoneGui& model = alice.Model();
    RecordingView& view = alice.View();

    struct Case {
        const char* name;
        std::function<bool()> reach;  // the call, in the state it is hung up in
        const char* bobSees;          // bob's phone, once the hang-up reached it
    };
    // Alice calls bob; true once his phone rings.
    auto callBob = [&] {
        const std::string rings = "call line 0 state RingingIn remote alice";
        const int before = bob->Count(rings);
        model.MakeCall("bob");
        return Sees(*bob, rings, before + 1);
    };
    const Case cases[] = {
        {"answered call", [&] {
             if (!callBob()) return false;
             bob->Send("accept 0");
             return WaitUntil([&] { return alice.LineIn(kWindowCallConnected) >= 0; });
         }, "call line 0 state Ended remote"},
        {"call ringing at bob's", [&] {
             return callBob() && WaitUntil([&] { return alice.LineIn(kWindowCallRingingOut) >= 0; });
         }, "call line 0 state Ended remote"},
        {"bob's call ringing here", [&] {
             bob->Send("call 0 " + Uri("alice"));
             return WaitUntil([&] { return alice.LineIn(kWindowCallRingingIn) >= 0; });
         }, "call line 0 state None"},
    };
    size_t rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.reach()) << bob->Transcript() << "--- this side's log\n" << LogSince(0);
        const int seen = bob->Count(c.bobSees);
        view.HoldHistory(true);
        std::thread hangUp([&] { model.HangUp(); });
        const bool reached = bob->WaitFor(c.bobSees, seen + 1, 5000).has_value();
        const size_t written = view.History().size();
        view.HoldHistory(false);
        hangUp.join();
        EXPECT_TRUE(reached) << "the hang-up never reached bob while the history row was held\n" << bob->Transcript();
        EXPECT_EQ(written, rows) << "a row was written before the hang-up reached bob";
        ASSERT_TRUE(WaitUntil([&] { return view.History().size() == rows + 1; }));
        ++rows;
        ASSERT_TRUE(WaitUntil([&] { return alice.LineIn(kWindowCallConnected) < 0 &&
                                           alice.LineIn(kWindowCallRingingOut) < 0 &&
                                           alice.LineIn(kWindowCallRingingIn) < 0; }));
    }
    EXPECT_EQ(bob->Quit(), 0) << bob->Transcript();
    alice.Stop();
}

// Two calls the window never heard ring still leave their history rows: one
// refused as busy right after the registrar's 100 Trying, and one answered
// automatically (which shows on its line before its answer is confirmed).
TEST_F(WindowModelE2e, ACallBusyRightAfterTryingAndAnAutomaticallyAnsweredCallLeaveTheirRows) {
    AliceWindow alice(registrarPort_);
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));

    // Carol: registered at the registrar, her phone a sipp that is busy.
    const int phonePort = siptest::FreePort();
    siptest::ChildProcess phone, registration;
    std::filesystem::create_directories(dir_ + "/carol-phone");
    std::filesystem::create_directories(dir_ + "/carol-register");
    ASSERT_TRUE(siptest::StartSippServer(phone, "../e2e/carol_busy.xml", phonePort, dir_ + "/carol-phone"));
    ASSERT_TRUE(siptest::StartSippClient(registration, "../e2e/carol_register.xml", siptest::FreePort(),
                                         registrarPort_, dir_ + "/carol-register",
                                         {"-key", "phone_port", std::to_string(phonePort)}));
    ASSERT_EQ(registration.Wait(10000), 0) << registration.Log() << KamailioLog();

    alice.Model().MakeCall("carol");
    ASSERT_EQ(phone.Wait(20000), 0) << phone.Log() << KamailioLog();
    ASSERT_TRUE(WaitUntil([&] { return alice.View().History().size() == 1; })) << LogSince(0);
    const HistoryEntry busy = alice.View().History()[0];
    EXPECT_EQ(busy.from, "alice");
    EXPECT_EQ(busy.to, "carol");
    EXPECT_EQ(busy.duration, "00:00:00");
    EXPECT_TRUE(busy.missed);

    // Carol calls asking for an automatic answer; her ACK comes 1.5 s late.
    siptest::ChildProcess caller;
    std::filesystem::create_directories(dir_ + "/carol-calls");
    ASSERT_TRUE(siptest::StartSippClient(caller, "../e2e/carol_calls_autoanswer.xml", siptest::FreePort(),
                                         registrarPort_, dir_ + "/carol-calls", {"-s", "alice"}));
    ASSERT_TRUE(WaitUntil([&] { return alice.LineIn(kWindowCallRingingIn) >= 0; }))
        << "the answered call never showed on its line\n" << LogSince(0);
    ASSERT_TRUE(WaitUntil([&] { return alice.LineIn(kWindowCallConnected) >= 0; })) << LogSince(0);
    ASSERT_EQ(caller.Wait(20000), 0) << caller.Log() << KamailioLog();
    ASSERT_TRUE(WaitUntil([&] { return alice.View().History().size() == 2; })) << LogSince(0);
    const HistoryEntry answered = alice.View().History()[1];
    EXPECT_EQ(answered.from, "carol");
    EXPECT_EQ(answered.to, "alice");
    EXPECT_FALSE(answered.missed);
    EXPECT_GE(answered.durationSeconds, 2);
    alice.Stop();
}

// Alice's chosen headset (speaker and ring) goes during a call with bob: the
// call goes on, on the default speaker, and the window tells it by its
// status text, with no busy tone over the call in what the speaker played.
// Plugged back in, the headset takes her next call, as her settings still
// name it.
TEST_F(WindowModelE2e, AHeadsetThatGoesIsToldWithoutAToneAndTakesTheNextCallWhenBack) {
    std::unique_ptr<ConsoleDriver> bob;
    ASSERT_TRUE(StartBob(bob)) << (bob ? bob->Transcript() : std::string()) << KamailioLog();
    auto headsetLock = std::make_shared<std::mutex>();
    auto headset = std::make_shared<std::shared_ptr<platform::MemorySoundDevice>>(
        std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Playback, "headset"));
    AliceSound sound;
    sound.chosenSpeaker = "headset";
    sound.playTones = true;
    sound.openNamed = [headsetLock, headset](const std::string& id) -> std::shared_ptr<platform::SoundDevice> {
        std::lock_guard guard(*headsetLock);
        return id == "headset" ? *headset : nullptr;
    };
    auto plugged = [&] {
        std::lock_guard guard(*headsetLock);
        return *headset;
    };
    AliceWindow alice(registrarPort_, sound);
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
    PhoneGui& model = alice.Model();
    auto waitLine = [&](int state) {
        const bool ok = WaitUntil([&] { return alice.LineState(0) == state; });
        if (!ok) ADD_FAILURE() << "line 0 stayed in " << alice.LineState(0) << ", not " << state << "\n"
                               << bob->Transcript() << "--- this side's log\n" << LogSince(0);
        return ok;
    };

    model.MakeCall("bob");
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice"));
    bob->Send("accept 0");
    ASSERT_TRUE(waitLine(kWindowCallConnected));
    ASSERT_TRUE(WaitUntil([&] { return plugged()->StreamCount() > 0; })) << "the call is not on the headset";

    // Unplugged.
    const size_t lossMark = LogMark();
    const size_t statusMark = alice.View().StatusMark();
    const int64_t fromMs = alice.Audio().PositionMs();
    plugged()->Vanish();
    {
        std::lock_guard guard(*headsetLock);
        headset->reset();
    }
    const std::string notice = FindPhoneErrorText(kPhoneErrSoundDeviceGone)->english;
    ASSERT_TRUE(WaitUntil([&] { return LogSince(lossMark).find("soundDeviceLost()") != std::string::npos; }))
        << LogSince(lossMark);
    EXPECT_TRUE(WaitUntil([&] { return alice.View().Showed(notice, statusMark); })) << LogSince(lossMark);
    // Long enough for a busy tone's three bursts.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_EQ(alice.LineState(0), kWindowCallConnected);
    const std::vector<int16_t> all = alice.Audio().Recording();
    const std::vector<int16_t> after(all.begin() + std::min<size_t>(all.size(), static_cast<size_t>(fromMs) * 8),
                                     all.end());
    const long long afterMs = static_cast<long long>(after.size() / 8);
    ASSERT_GT(afterMs, 3000);
    EXPECT_LT(ToneShare(after, 0, afterMs, 480) * static_cast<double>(afterMs), 100.0)
        << "a busy tone played over the call\n" << LogSince(lossMark);
    EXPECT_LT(ToneShare(after, 0, afterMs, 620) * static_cast<double>(afterMs), 100.0)
        << "a busy tone played over the call\n" << LogSince(lossMark);
    EXPECT_GT(ToneShare(after, 0, afterMs, 1100) * static_cast<double>(afterMs), 1500.0)
        << "bob is not heard on the default speaker\n" << LogSince(lossMark);
    {
        auto tones = alice.Tones();
        std::lock_guard guard(tones->lock);
        EXPECT_EQ(std::count(tones->names.begin(), tones->names.end(), "Busy.wav"), 0);
    }

    // Plugged back in: the next call is on it.
    auto returned = std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Playback, "headset");
    {
        std::lock_guard guard(*headsetLock);
        *headset = returned;
    }
    model.HangUp();
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended remote"));
    ASSERT_TRUE(waitLine(kWindowCallOnHook));
    const int rings = bob->Count("call line 0 state RingingIn remote alice");
    model.MakeCall("bob");
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice", rings + 1));
    bob->Send("accept 0");
    ASSERT_TRUE(waitLine(kWindowCallConnected));
    EXPECT_TRUE(WaitUntil([&] { return returned->StreamCount() > 0; }))
        << "the next call is not on the headset\n" << LogSince(lossMark);
    model.HangUp();
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended remote", 2));
    alice.Stop();
}

// A headset the test unplugs and plugs back in, on a sound server that may
// stop answering: opening the headset then waits until the test lets it
// go (or 20 s pass). Shared with the engine, which outlives the test.
class Headset {
public:
    Headset() : device_(Make()) {}
    std::shared_ptr<platform::SoundDevice> Open(const std::string& id) {
        std::unique_lock guard(lock_);
        answering_.wait_for(guard, std::chrono::seconds(20), [&] { return !frozen_; });
        return id == "headset" ? device_ : nullptr;
    }
    std::shared_ptr<platform::MemorySoundDevice> Current() {
        std::lock_guard guard(lock_);
        return device_;
    }
    void Unplug() {
        std::shared_ptr<platform::MemorySoundDevice> gone;
        {
            std::lock_guard guard(lock_);
            gone = std::move(device_);
        }
        if (gone) gone->Vanish();
    }
    std::shared_ptr<platform::MemorySoundDevice> PlugIn() {
        std::lock_guard guard(lock_);
        device_ = Make();
        return device_;
    }
    void Freeze(bool frozen) {
        {
            std::lock_guard guard(lock_);
            frozen_ = frozen;
        }
        answering_.notify_all();
    }

private:
    static std::shared_ptr<platform::MemorySoundDevice> Make() {
        return std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Playback, "headset");
    }
    std::mutex lock_;
    std::condition_variable answering_;
    std::shared_ptr<platform::MemorySoundDevice> device_;
    bool frozen_ = false;
};

// Alice's sound with the headset chosen for her speaker and her ring.
AliceSound OnHeadset(const std::shared_ptr<Headset>& headset) {
    AliceSound sound;
    sound.chosenSpeaker = "headset";
    sound.playTones = true;
    sound.openNamed = [headset](const std::string& id) { return headset->Open(id); };
    return sound;
}

// Alice's headset goes while she talks with bob, and the call goes on on the
// default speaker. She holds the call, plugs the headset back in and takes
// the call back: it plays on the headset again.
TEST_F(WindowModelE2e, AHeldCallResumedAfterTheHeadsetCameBackPlaysOnIt) {
    std::unique_ptr<ConsoleDriver> bob;
    ASSERT_TRUE(StartBob(bob)) << (bob ? bob->Transcript() : std::string()) << KamailioLog();
    auto headset = std::make_shared<Headset>();
    AliceWindow alice(registrarPort_, OnHeadset(headset));
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
    PhoneGui& model = alice.Model();
    auto waitLine = [&](int state) {
        const bool ok = WaitUntil([&] { return alice.LineState(0) == state; });
        if (!ok) ADD_FAILURE() << "line 0 stayed in " << alice.LineState(0) << ", not " << state << "\n"
                               << bob->Transcript() << "--- this side's log\n" << LogSince(0);
        return ok;
    };

    model.MakeCall("bob");
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice"));
    bob->Send("accept 0");
    ASSERT_TRUE(waitLine(kWindowCallConnected));
    ASSERT_TRUE(WaitUntil([&] { return headset->Current()->StreamCount() > 0; })) << "the call is not on the headset";

    const size_t lossMark = LogMark();
    const size_t statusMark = alice.View().StatusMark();
    headset->Unplug();
    const std::string notice = FindPhoneErrorText(kPhoneErrSoundDeviceGone)->english;
    ASSERT_TRUE(WaitUntil([&] { return alice.View().Showed(notice, statusMark); })) << LogSince(lossMark);

    model.SwitchHold();
    ASSERT_TRUE(waitLine(kWindowCallOnHold));
    // Plugged back in just before the call is taken back.
    const std::shared_ptr<platform::MemorySoundDevice> returned = headset->PlugIn();
    model.SwitchHold();
    ASSERT_TRUE(waitLine(kWindowCallConnected));
    ASSERT_TRUE(WaitUntil([&] { return returned->StreamCount() > 0; }, 5000))
        << "the resumed call stayed on the default speaker\n" << LogSince(lossMark);
    // And it plays there: bob's tone comes out of the headset, whose clock
    // the test runs.
    const size_t stream = returned->StreamCount() - 1;
    for (int i = 0; i < 150; ++i) {
        returned->AdvanceMs(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<int16_t> heard = returned->Recording(stream);
    const long long heardMs = static_cast<long long>(heard.size() / 8);
    ASSERT_GT(heardMs, 2000);
    EXPECT_GT(ToneShare(heard, 0, heardMs, 1100) * static_cast<double>(heardMs), 1000.0)
        << "bob is not heard on the headset\n" << LogSince(lossMark);

    model.HangUp();
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended remote"));
    alice.Stop();
}

// Alice's chosen headset is gone and her sound server stops answering
// questions about it. Bob calls: her phone rings, and an OPTIONS sent
// meanwhile is answered at once; looking for the headset waits elsewhere.
TEST_F(WindowModelE2e, AGoneHeadsetOnASoundServerThatStoppedAnsweringHoldsUpNoRequest) {
    std::unique_ptr<ConsoleDriver> bob;
    ASSERT_TRUE(StartBob(bob)) << (bob ? bob->Transcript() : std::string()) << KamailioLog();
    auto headset = std::make_shared<Headset>();
    headset->Unplug();
    AliceWindow alice(registrarPort_, OnHeadset(headset));
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));

    headset->Freeze(true);
    bob->Send("call 0 " + Uri("alice"));
    // Long enough for the INVITE to reach alice on loopback.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int answer = FinalAnswer(alice.SipPort(), Options("frozen-options"), std::chrono::milliseconds(3000));
    const bool rang = WaitUntil([&] { return alice.LineState(0) == kWindowCallRingingIn; }, 3000);
    headset->Freeze(false);
    EXPECT_EQ(answer, 200) << "the OPTIONS waited for the sound server\n" << LogSince(0);
    EXPECT_TRUE(rang) << "the call waited for the sound server\n" << LogSince(0);

    ASSERT_TRUE(WaitUntil([&] { return alice.LineState(0) == kWindowCallRingingIn; }));
    bob->Send("hangup 0");
    ASSERT_TRUE(WaitUntil([&] { return alice.LineState(0) != kWindowCallRingingIn; }));
    alice.Stop();
}

// Only the headset's speaker goes (alice's microphone is another device):
// the call moves its speaker to the default one and keeps sending what its
// microphone hears, on the stream it had, without a break.
TEST_F(WindowModelE2e, ASpeakerThatGoesLeavesTheMicrophoneStreamRunning) {
    std::unique_ptr<ConsoleDriver> bob;
    ASSERT_TRUE(StartBob(bob)) << (bob ? bob->Transcript() : std::string()) << KamailioLog();
    auto headset = std::make_shared<Headset>();
    AliceWindow alice(registrarPort_, OnHeadset(headset));
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
    PhoneGui& model = alice.Model();

    model.MakeCall("bob");
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice"));
    bob->Send("accept 0");
    ASSERT_TRUE(WaitUntil([&] { return alice.LineState(0) == kWindowCallConnected; }));
    ASSERT_TRUE(WaitUntil([&] { return headset->Current()->StreamCount() > 0 && alice.MicrophoneStreams() > 0; }))
        << "the call is not on the headset and the microphone";
    const int microphoneStreams = alice.MicrophoneStreams();
    const int speakerStreams = alice.Audio().LastStream();

    const size_t lossMark = LogMark();
    const size_t statusMark = alice.View().StatusMark();
    headset->Unplug();
    const std::string notice = FindPhoneErrorText(kPhoneErrSoundDeviceGone)->english;
    ASSERT_TRUE(WaitUntil([&] { return alice.View().Showed(notice, statusMark); })) << LogSince(lossMark);
    EXPECT_TRUE(WaitUntil([&] { return alice.Audio().LastStream() > speakerStreams; }))
        << "the call's speaker did not move to the default one\n" << LogSince(lossMark);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(alice.MicrophoneStreams(), microphoneStreams)
        << "the microphone's stream was stopped and opened anew\n" << LogSince(lossMark);
    ASSERT_EQ(alice.LineState(0), kWindowCallConnected);

    model.HangUp();
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended remote"));
    alice.Stop();
}

}  // namespace
}  // namespace e2e
