// The window's model over the real phone engine in this process, logged in at
// Kamailio on loopback the way the login dialog's OK logs in, against a
// second phone (the phone-engine driver): a call out, an answered call, hold
// and resume from both sides of each, a transfer, a hang-up while the far
// end rings, and the history rows the window is given.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "E2eFixture.h"
#include "UdpRequest.h"
#include "app/PhoneSettings.h"
#include "app/core/IPhoneStatus.h"
#include "app/core/PhoneErrors.h"
#include "app/phone/PhoneEngine.h"
#include "engine/media/FilePlayerImpl.h"
#include "engine/media/RTPEngine.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ICall.h"
#include "engine/sip/CallImpl.h"
#include "engine/sip/EngineHooks.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/Stack.h"
#include "platform/Log.h"
#include "platform/MemorySoundDevice.h"
#include "tools/console/ClockedAudio.h"
#include "ui/main/CallAndLoginPaths.h"
#include "ui/model/IGuiExecutor.h"
#include "ui/model/PhoneGui.h"

namespace e2e {
namespace {

using MTObjects::THolder;

// The window's thread: posted work runs in order on a thread of its own.
class ThreadExecutor final : public IGuiExecutor {
public:
    ThreadExecutor() : thread_([this] { Run(); }) {}
    ~ThreadExecutor() override { Stop(); }
    // Ends the thread once the work it runs now is done; what is posted
    // later never runs. The test stops it before the model and the engine
    // go, so no posted work meets them half torn down.
    void Stop() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void Post(std::function<void()> work) override { PostDelayed(std::chrono::milliseconds(0), std::move(work)); }
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::lock_guard guard(lock_);
        queue_.push_back({std::chrono::steady_clock::now() + delay, std::move(work)});
        cv_.notify_all();
    }

private:
    struct Item {
        std::chrono::steady_clock::time_point due;
        std::function<void()> work;
    };
    void Run() {
        std::unique_lock lock(lock_);
        while (!stop_) {
            auto ready = std::find_if(queue_.begin(), queue_.end(),
                                      [](const Item& i) { return i.due <= std::chrono::steady_clock::now(); });
            if (ready == queue_.end()) {
                cv_.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            std::function<void()> work = std::move(ready->work);
            queue_.erase(ready);
            lock.unlock();
            work();
            lock.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    bool stop_ = false;
    std::thread thread_;
};

// What the window is told: status lines and history rows.
class RecordingView final : public IPhoneView {
public:
    void SetStatusText(const ViewText& line, int) override {
        std::lock_guard guard(lock_);
        statuses_.push_back(line.text);
    }
    void SetPresenceText(const ViewText&) override {}
    void SetRegistrationLabel(const std::string&) override {}
    void SetDialEditText(const std::string&) override {}
    void SetCommandEnabled(ViewCommand, bool) override {}
    void SetCommandChecked(ViewCommand, bool) override {}
    void SetMuteButtonMuted(bool) override {}
    void SetVolumeSlider(int) override {}
    void ShowMessageWaiting(bool) override {}
    void StartLineResetTimer() override {}
    void AddHistoryEntry(const HistoryEntry& entry) override {
        std::unique_lock guard(lock_);
        historyHeld_.wait(guard, [this] { return !holdHistory_; });
        history_.push_back(entry);
    }
    // While held, a history row waits before it is written, as the
    // program's write of a long history file would.
    void HoldHistory(bool hold) {
        {
            std::lock_guard guard(lock_);
            holdHistory_ = hold;
        }
        historyHeld_.notify_all();
    }
    void ScrollContactListsToTop() override {}
    void ShowRingingNotice(const ViewText&, const std::string& caller) override { Add("ringing notice " + caller); }
    void HideRingingNotice() override {}
    void ShowTunnelStatus(const TunnelInfo&) override {}

    std::vector<HistoryEntry> History() const {
        std::lock_guard guard(lock_);
        return history_;
    }
    // Whether the status line has shown text since it had shown `mark` texts.
    bool Showed(const std::string& text, size_t mark) const {
        std::lock_guard guard(lock_);
        return std::find(statuses_.begin() + static_cast<long>(std::min(mark, statuses_.size())), statuses_.end(),
                         text) != statuses_.end();
    }
    size_t StatusMark() const {
        std::lock_guard guard(lock_);
        return statuses_.size();
    }

private:
    void Add(const std::string&) {}
    mutable std::mutex lock_;
    std::condition_variable historyHeld_;
    bool holdHistory_ = false;
    std::vector<HistoryEntry> history_;
    std::vector<std::string> statuses_;
};

class WindowModelE2e : public E2eFixture {
protected:
    void SetUp() override {
        E2eFixture::SetUp();
        if (HasFatalFailure()) return;
        platform::SetLogSink([this](int, const std::string& line) {
            std::lock_guard guard(logLock_);
            log_.push_back(line);
        });
    }
    void TearDown() override {
        platform::SetLogSink(nullptr);
        E2eFixture::TearDown();
    }

    // The log lines written since mark, joined.
    std::string LogSince(size_t mark) {
        std::lock_guard guard(logLock_);
        std::string text;
        for (size_t i = mark; i < log_.size(); ++i) text += log_[i];
        return text;
    }
    size_t LogMark() {
        std::lock_guard guard(logLock_);
        return log_.size();
    }

    bool StartBob(std::unique_ptr<ConsoleDriver>& bob) {
        return StartPhoneDriver(bob, TEVRA_PHONE_CONSOLE_DRIVER, "bob", {"--tone", "1100"});
    }

    std::mutex logLock_;
    std::vector<std::string> log_;
};

// A device that counts the streams opened on it and leaves the rest to the
// one it wraps: a call's microphone opened anew shows as one more.
class CountedStreams final : public platform::SoundDevice {
public:
    explicit CountedStreams(std::shared_ptr<platform::SoundDevice> inner)
        : SoundDevice(inner->Direction(), inner->Id()), inner_(std::move(inner)) {}
    int Opened() const { return opened_.load(); }

protected:
    bool OffersFormat(const platform::SoundFormat&) override { return true; }
    unsigned NativeRate() override { return 8000; }
    std::unique_ptr<platform::SoundStream> OpenDeviceStream(const platform::SoundFormat& format, unsigned blockFrames,
                                                            platform::SoundCallback& callback) override {
        ++opened_;
        return inner_->OpenStream(format, blockFrames, callback);
    }

private:
    std::shared_ptr<platform::SoundDevice> inner_;
    std::atomic<int> opened_{0};
};

// Alice: the window's model over the real phone engine in this process, with
// the profile the login dialog saved (its defaults: all three DTMF methods
// allowed), logged in at the registrar the way the login dialog's OK logs in.
// How alice's sound is set up. By default every device is the clocked one,
// and tones are only named, never played.
struct AliceSound {
    // The speaker and ringing device her settings name; empty: the default,
    // the clocked speaker.
    std::string chosenSpeaker;
    // Opens a speaker by the (non-empty) id; null while it is not there.
    std::function<std::shared_ptr<platform::SoundDevice>(const std::string&)> openNamed;
    // Tones play on the speaker devices chosen, as in the program, and the
    // calls' speakers go there too.
    bool playTones = false;
};

class AliceWindow {
public:
    explicit AliceWindow(int registrarPort, AliceSound sound = AliceSound())
        : audio_(std::vector<int16_t>(), 700, /*keepRecordings=*/true), sound_(std::move(sound)) {
        settings_.playDeviceGuid = sound_.chosenSpeaker;
        settings_.ringDeviceGuid = sound_.chosenSpeaker;
        ConnectionProfile profile;
        profile.SIPServer = "127.0.0.1";
        profile.SIPPortSrv = registrarPort;
        profile.AuthMode = 0;
        profile.AuthExt = "alice";
        profile.AuthPin = kPassword;
        profile.useLocalIP = true;
        profile.codecs = {"PCMU"};
        settings_.profiles.push_back(profile);
    }
    ~AliceWindow() { Stop(); }

    // Starts the engine and the model and logs in; false (with a failure)
    // when it does not come up or register.
    bool Start(const std::function<std::string()>& registrarLog) {
        if (!audio_.Start()) return Fail("no audio");
        PhoneEngineMachinery machinery = PhoneEngineMachinery::Default();
        machinery.findGui = [this] { return static_cast<IPhoneGui*>(gui_); };
        machinery.startStack = [](bool sipLogging) {
            if (!GetEngineHooks().createCall) CallImpl::InstallEngineHooks();
            Stack::CreateOn("127.0.0.1", IBizCallFactory::Instance()->GetGlobals()->getSipPort(), sipLogging);
        };
        machinery.openDevice = [this](platform::SoundDirection direction, const std::string& id) {
            if (direction == platform::SoundDirection::Playback && !id.empty() && sound_.openNamed)
                return sound_.openNamed(id);
            return direction == platform::SoundDirection::Capture ? microphone_ : audio_.PlaybackDevice();
        };
        auto tones = tones_;
        const bool play = sound_.playTones;
        machinery.createTonePlayer = [tones, play](const std::string& path, int loops, int pauseMs, bool ring) {
            {
                std::lock_guard guard(tones->lock);
                tones->names.push_back(std::filesystem::path(path).filename().string());
            }
            return play ? FilePlayerImpl::Create(path, loops, pauseMs, ring) : THolder<IFilePlayer>();
        };
        if (!sound_.playTones)
            machinery.setTonePlayerDevices = [](std::shared_ptr<platform::SoundDevice>,
                                                std::shared_ptr<platform::SoundDevice>) {};
        machinery.postDispatcherEvent = [](int, uint32_t) { return true; };
        // Like the product's, the engine lives until the process ends.
        engine_ = new PhoneEngine(machinery);

        const int sipPort = siptest::FreePort();
        const int rtp = testsupport::FreeUdpPortRun(20);
        if (sipPort <= 0 || rtp <= 0) return Fail("no free ports");
        sipPort_ = sipPort;
        PhoneGui::Links links;
        links.engine = engine_;
        links.view = &view_;
        links.executor = &executor_;
        links.settings = &settings_;
        links.startPorts = [sipPort, rtp](int& sip, int& first, int& last) {
            sip = sipPort;
            first = rtp;
            last = rtp + 19;
        };
        links.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        links.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
        links.resolveHost = [](const std::string& host) { return host; };
        model_ = std::make_unique<PhoneGui>(links);
        gui_ = model_.get();
        started_ = true;
        if (!model_->Initialize()) return Fail("the model did not initialise");

        const ConnectionProfile active = settings_.GetActiveProfile();
        LoginParams params = mainwin::BuildLoginParams(mainwin::LoginValuesFrom(active), active);
        params.authByPassword = active.AuthMode == 1;
        model_->Login(params);
        if (!WaitUntil([&] { return model_->GetPhoneStatus()->GetState() == kPhoneRegistered; }))
            return Fail("alice did not register\n" + registrarLog());
        return true;
    }

    // The window's thread first, so no posted work meets the model and the
    // engine half torn down; then the engine and what it started.
    void Stop() {
        if (!started_) return;
        started_ = false;
        executor_.Stop();
        engine_->Stop();
        RTPEngine::Stop();
        Stack::Shutdown();
        FilePlayerImpl::ShutdownAll();
        ISHandler::Instance().Clear();
        SetEngineHooks(EngineHooks());
        audio_.Stop();
    }

    PhoneGui& Model() { return *model_; }
    console::ClockedAudio& Audio() { return audio_; }
    // Streams opened on the microphone so far.
    int MicrophoneStreams() const { return microphone_->Opened(); }
    int SipPort() const { return sipPort_; }
    PhoneEngine& Engine() { return *engine_; }
    RecordingView& View() { return view_; }
    int LineState(int line) { return model_->GetLine(line).state; }
    // The first line in state, or -1.
    int LineIn(int state) {
        for (int i = 0; i < 3; ++i)
            if (LineState(i) == state) return i;
        return -1;
    }
    // The tones the engine asked for. The engine outlives the test (as in
    // the program), and so do the threads that may still ask, so the record
    // is shared with the engine rather than kept by this object alone.
    struct ToneRecord {
        std::mutex lock;
        std::vector<std::string> names;
    };
    std::shared_ptr<ToneRecord> Tones() { return tones_; }

    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

private:
    static bool Fail(const std::string& why) {
        ADD_FAILURE() << why;
        return false;
    }

    CPhoneSettings settings_;
    console::ClockedAudio audio_;
    std::shared_ptr<CountedStreams> microphone_ = std::make_shared<CountedStreams>(audio_.CaptureDevice());
    int sipPort_ = 0;
    AliceSound sound_;
    std::shared_ptr<ToneRecord> tones_ = std::make_shared<ToneRecord>();
    PhoneGui* gui_ = nullptr;
    PhoneEngine* engine_ = nullptr;
    ThreadExecutor executor_;
    RecordingView view_;
    std::unique_ptr<PhoneGui> model_;
    bool started_ = false;
};

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    return AliceWindow::WaitUntil(done, timeoutMs);
}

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
