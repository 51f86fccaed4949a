#pragma once
// Alice's window: the window's model over the real phone engine in the test's
// own process, logged in at the fixture's Kamailio the way the login
// dialog's OK logs in, with what its view is told recorded; and the fixture
// that keeps the engine's log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "E2eFixture.h"
#include "app/PhoneSettings.h"
#include "app/core/IPhoneStatus.h"
#include "app/phone/PhoneEngine.h"
#include "engine/media/FilePlayerImpl.h"
#include "engine/media/RTPEngine.h"
#include "engine/mtobjects/IBizCallFactory.h"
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
    // How often the status line showed text since it had shown `mark` texts.
    size_t TimesShown(const std::string& text, size_t mark) const {
        std::lock_guard guard(lock_);
        return static_cast<size_t>(
            std::count(statuses_.begin() + static_cast<long>(std::min(mark, statuses_.size())), statuses_.end(), text));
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

class WindowModelE2e : public LogKeepingE2eFixture {
protected:
    bool StartBob(std::unique_ptr<ConsoleDriver>& bob) {
        return StartPhoneDriver(bob, TEVRA_PHONE_CONSOLE_DRIVER, "bob", {"--tone", "1100"});
    }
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
    // The machine's devices (PortAudio, so the sound server the test
    // started), as in the program, instead of the clocked ones; tones play.
    bool systemDevices = false;
    // The ringing device, when it is not the speaker.
    std::string chosenRinger;
};

class AliceWindow {
public:
    explicit AliceWindow(int registrarPort, AliceSound sound = AliceSound())
        : audio_(std::vector<int16_t>(), 700, /*keepRecordings=*/true), sound_(std::move(sound)) {
        settings_.playDeviceGuid = sound_.chosenSpeaker;
        settings_.ringDeviceGuid = sound_.chosenRinger.empty() ? sound_.chosenSpeaker : sound_.chosenRinger;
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
        if (!sound_.systemDevices) {
            machinery.openDevice = [this](platform::SoundDirection direction, const std::string& id) {
                if (direction == platform::SoundDirection::Playback && !id.empty() && sound_.openNamed)
                    return sound_.openNamed(id);
                return direction == platform::SoundDirection::Capture ? microphone_ : audio_.PlaybackDevice();
            };
        }
        auto tones = tones_;
        const bool play = sound_.playTones || sound_.systemDevices;
        machinery.createTonePlayer = [tones, play](const std::string& path, int loops, int pauseMs, bool ring) {
            {
                std::lock_guard guard(tones->lock);
                tones->names.push_back(std::filesystem::path(path).filename().string());
            }
            return play ? FilePlayerImpl::Create(path, loops, pauseMs, ring) : MTObjects::THolder<IFilePlayer>();
        };
        if (!play)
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

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    return AliceWindow::WaitUntil(done, timeoutMs);
}

}  // namespace e2e
