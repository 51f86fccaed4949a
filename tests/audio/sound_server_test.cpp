// The PortAudio device layer against a real sound server (a private
// PulseAudio with two null sinks, reached through ALSA's PulseAudio plugin, as
// on a desktop): its devices are listed and opened, sound goes out to the
// speaker and comes in from the microphone, and a device that vanishes while
// streaming ends its stream without a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <thread>

#include "AudioTestSupport.h"
#include "SoundServer.h"
#include "platform/PortAudioSoundDevice.h"
#include "platform/Thread.h"
#include "tests/e2e/ToneAnalysis.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ThreadCosts.h"

using namespace platform;

namespace {

class Sine final : public SoundCallback {
public:
    explicit Sine(double hz) : step_(2 * std::numbers::pi * hz / 8000) {}
    void RenderPlayback(int16_t* out, size_t frames) override {
        for (size_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(8000 * std::sin(step_ * static_cast<double>(n_++)));
        calls.fetch_add(1);
    }
    std::atomic<int> calls{0};

private:
    double step_;
    uint64_t n_ = 0;
};

// Keeps what it captures in a buffer sized up front (the callback must not allocate).
class Recorder final : public SoundCallback {
public:
    explicit Recorder(size_t capacity) : samples_(capacity) {}
    void ConsumeCapture(const int16_t* in, size_t frames) override {
        size_t at = count_.load();
        for (size_t i = 0; i < frames && at < samples_.size(); ++i) samples_[at++] = in[i];
        count_.store(at);
        calls.fetch_add(1);
    }
    std::vector<int16_t> Samples() const { return {samples_.begin(), samples_.begin() + static_cast<long>(count_.load())}; }
    std::atomic<int> calls{0};

private:
    std::vector<int16_t> samples_;
    std::atomic<size_t> count_{0};
};

class SoundServerDevices : public testing::Test {
protected:
    void SetUp() override {
        if (!server_.Start()) GTEST_SKIP() << "no sound server could be started here: " << server_.error();
        system_ = PortAudioSoundSystem();
        ASSERT_TRUE(system_);
    }

    audiotest::SoundServer server_;
    std::shared_ptr<SoundSystem> system_;
};

TEST_F(SoundServerDevices, AreListedOpenedByIdAndCarrySoundBothWays) {
    for (SoundDirection direction : {SoundDirection::Playback, SoundDirection::Capture}) {
        const std::vector<SoundDeviceInfo> list = system_->ListDevices(direction);
        ASSERT_FALSE(list.empty()) << "the sound server's devices are not listed";
        std::set<std::string> ids;
        for (const SoundDeviceInfo& device : list) {
            EXPECT_TRUE(ids.insert(device.id).second) << device.id;
            auto opened = system_->OpenDevice(direction, device.id);
            ASSERT_TRUE(opened) << device.id;
            EXPECT_EQ(opened->Id(), device.id);
        }
    }

    // Each sink of the server is a playback device of its own, by the name a
    // person reads and an id that stays the same across restarts.
    std::map<std::string, std::string> sinks;
    for (const SoundDeviceInfo& device : system_->ListDevices(SoundDirection::Playback)) sinks[device.id] = device.name;
    EXPECT_EQ(sinks["PulseAudio/spk"], "Speaker");
    EXPECT_EQ(sinks["PulseAudio/micsrc"], "Microphone-feed");

    // Out: a 1 kHz tone on the default device reaches the speaker sink.
    const std::string recorded = server_.dir() + "/speaker.raw";
    {
        audiotest::Pacat recorder;
        ASSERT_TRUE(recorder.Start(true, "spk.monitor", recorded));
        ASSERT_TRUE(audiotest::RecordingGrows(recorded, 100)) << "the speaker's monitor records nothing";
        auto speaker = system_->OpenDevice(SoundDirection::Playback, "");
        ASSERT_TRUE(speaker);
        Sine tone(1000);
        auto stream = speaker->OpenStream(SoundFormat{8000, 1}, 160, tone);
        ASSERT_TRUE(stream && stream->Start());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(stream->Stop());
        EXPECT_TRUE(audiotest::RecordingGrows(recorded, 300));
        recorder.Stop();
    }
    const std::vector<int16_t> out = audiotest::ReadRaw(recorded);
    const long long outMs = static_cast<long long>(out.size() / 8);
    ASSERT_GT(outMs, 1000);
    EXPECT_GE(e2e::ToneShare(out, 0, outMs, 1000), 0.6) << "the speaker sink did not get the tone";

    // In: a 700 Hz tone played into the microphone's sink is captured.
    const std::string fed = server_.dir() + "/mic.raw";
    ASSERT_TRUE(audiotest::WriteRaw(fed, audiotest::SineSamples(700, 1500)));
    auto microphone = system_->OpenDevice(SoundDirection::Capture, "");
    ASSERT_TRUE(microphone);
    Recorder heard(8000 * 10);
    auto capture = microphone->OpenStream(SoundFormat{8000, 1}, 160, heard);
    ASSERT_TRUE(capture && capture->Start());
    audiotest::Pacat feeder;
    ASSERT_TRUE(feeder.Start(false, "micsrc", fed));
    EXPECT_TRUE(feeder.Wait(10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(capture->Stop());
    const std::vector<int16_t> in = heard.Samples();
    const long long inMs = static_cast<long long>(in.size() / 8);
    ASSERT_GT(inMs, 1000);
    // The tone lasts 1.5 s of the capture's time; most of it is heard.
    EXPECT_GE(e2e::ToneShare(in, 0, inMs, 700) * static_cast<double>(inMs), 1000.0)
        << "the microphone did not hear the tone (" << inMs << " ms captured)";
}

// Preemptions count as well as sleeps: a watch preempted before it slept
// still ran.
uint64_t SwitchesOf(const testsupport::ThreadCost& cost) { return cost.wakeUps + cost.preemptions; }

// The sound thread looks over the streams only while one runs; with none
// it sleeps until asked for something.
TEST_F(SoundServerDevices, TheSoundThreadWatchesOnlyWhileAStreamRuns) {
    auto speaker = system_->OpenDevice(SoundDirection::Playback, "");
    ASSERT_TRUE(speaker);
    Sine tone(1000);
    auto stream = speaker->OpenStream(SoundFormat{8000, 1}, 160, tone);
    ASSERT_TRUE(stream && stream->Start());
    const testsupport::ThreadCost running = testsupport::CostOf("sound control");
    ASSERT_GT(running.threads, 0) << "no sound thread";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GE(SwitchesOf(testsupport::CostOf("sound control")) - SwitchesOf(running), 3u)
        << "no watch while the stream ran";

    EXPECT_TRUE(stream->Stop());
    stream.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stop's own work
    const uint64_t idle = SwitchesOf(testsupport::CostOf("sound control"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(SwitchesOf(testsupport::CostOf("sound control")) - idle, 1u) << "the watch ran on with no stream";
}

TEST_F(SoundServerDevices, AStreamWhoseDeviceVanishesEndsWithoutAHang) {
    auto speaker = system_->OpenDevice(SoundDirection::Playback, "");
    auto microphone = system_->OpenDevice(SoundDirection::Capture, "");
    ASSERT_TRUE(speaker && microphone);
    Sine tone(1000);
    Recorder heard(8000 * 60);
    auto out = speaker->OpenStream(SoundFormat{8000, 1}, 160, tone);
    auto in = microphone->OpenStream(SoundFormat{8000, 1}, 160, heard);
    ASSERT_TRUE(out && out->Start() && in && in->Start());
    ASSERT_TRUE(audiotest::WaitUntil([&] { return tone.calls.load() > 10 && heard.calls.load() > 10; }));

    // Both null sinks go, and with them the speaker and the microphone.
    std::string why;
    ASSERT_TRUE(server_.Pactl({"unload-module", "module-null-sink"}, &why)) << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Stopping and closing come back; a hang here fails the test instead of
    // holding the whole run.
    auto closing = std::async(std::launch::async, [&] {
        out->Stop();
        in->Stop();
        out.reset();
        in.reset();
    });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "stopping a stream whose device vanished hangs";
}

// fn on a thread of its own, so that a call that never returns fails the
// test instead of holding the whole run; nothing when it did not return in time.
template <typename T>
std::optional<T> WithinSeconds(int seconds, std::function<T()> fn) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    std::thread([promise, fn = std::move(fn)] { promise->set_value(fn()); }).detach();
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// The server stops answering (stopped where it stands, it still accepts
// connections), while a stream plays: opening a device gives up within its
// bound instead of waiting for ever inside the server's plugin, the stops and
// starts the media threads make come back at once, and once the server
// answers again devices open as before.
TEST_F(SoundServerDevices, AServerThatStopsAnsweringHoldsNoCallerForGood) {
    auto speaker = system_->OpenDevice(SoundDirection::Playback, "");
    ASSERT_TRUE(speaker);
    auto tone = std::make_shared<Sine>(1000);
    std::shared_ptr<SoundStream> playing = speaker->OpenStream(SoundFormat{8000, 1}, 160, *tone);
    ASSERT_TRUE(playing && playing->Start());
    ASSERT_TRUE(audiotest::WaitUntil([&] { return tone->calls.load() > 10; }));

    ASSERT_TRUE(server_.Freeze(true));
    // Threads that are left hanging hold what they use.
    auto other = std::make_shared<Sine>(500);
    auto open = [speaker, other] { return speaker->OpenStream(SoundFormat{8000, 1}, 160, *other) != nullptr; };
    const std::optional<bool> opened = WithinSeconds<bool>(60, open);
    const std::optional<bool> restarted =
        WithinSeconds<bool>(10, [playing] { return playing->Stop() && playing->RequestStart(); });
    const std::optional<bool> openedAgain = WithinSeconds<bool>(60, open);
    ASSERT_TRUE(server_.Freeze(false));

    ASSERT_TRUE(opened.has_value()) << "opening a device waits for ever on a server that does not answer";
    EXPECT_FALSE(*opened);
    ASSERT_TRUE(restarted.has_value()) << "a stream's stop and start wait for the server";
    EXPECT_TRUE(*restarted);
    ASSERT_TRUE(openedAgain.has_value()) << "a second open waits for ever behind the first";
    EXPECT_FALSE(*openedAgain);

    // The server answers again: the device opens, and plays.
    bool back = false;
    for (int i = 0; i < 60 && !back; ++i) {
        back = WithinSeconds<bool>(30, open).value_or(false);
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(back) << "the device does not open once the server answers again";
    playing->Stop();
}

// Standard error of this process goes to a file while one of these lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) : saved_(::dup(2)) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::fflush(stderr);
        ::dup2(file, 2);
        ::close(file);
    }
    ~StderrToFile() {
        ::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

// The sink a stream was opened on by name is unloaded. The sound server
// moves the stream to another sink, where it plays until its first
// underrun; then PortAudio cannot open the named sink again, and its thread
// loops on the failure for ever, a core busy and an error line on standard
// error each time round. The stream is ended instead and its loss reported.
TEST_F(SoundServerDevices, AStreamWhoseNamedSinkGoesIsEndedAndReportedLost) {
    std::string module;
    ASSERT_TRUE(server_.Pactl({"load-module", "module-null-sink", "sink_name=gone"}, &module)) << module;
    auto device = system_->OpenDevice(SoundDirection::Playback, "PulseAudio/gone");
    ASSERT_TRUE(device);
    auto tone = std::make_shared<Sine>(1000);
    std::shared_ptr<SoundStream> stream = device->OpenStream(SoundFormat{8000, 1}, 160, *tone);
    ASSERT_TRUE(stream && stream->Start());
    ASSERT_TRUE(audiotest::WaitUntil([&] { return tone->calls.load() > 10; }));

    const std::string errors = server_.dir() + "/stderr.txt";
    bool lost = false;
    {
        StderrToFile capture(errors);
        std::string why;
        ASSERT_TRUE(server_.Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}, &why)) << why;
        lost = audiotest::WaitUntil([&] { return stream->TakeLoss(); }, 10000);
        // Long enough for the error loop to have written hundreds of megabytes.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    EXPECT_TRUE(lost) << "the loss of the sink was never reported";
    EXPECT_LT(audiotest::FileBytes(errors), 100u * 1024) << "PortAudio's thread loops on the vanished sink";
    stream->Stop();
}

// A headset is unplugged and plugged in again while the phone looks for it
// every few seconds: its loss is logged once, however many looks find it
// gone, its return once, and a second loss once more.
TEST_F(SoundServerDevices, ALossAndAReturnOfADeviceAreLoggedOnceEach) {
    testsupport::LogCapture log;
    auto lines = [&](const std::string& what) {
        const std::vector<std::string> all = log.Lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.find("PulseAudio/headset") != std::string::npos && line.find(what) != std::string::npos;
        });
    };
    auto plugIn = [&] {
        std::string module;
        EXPECT_TRUE(server_.Pactl({"load-module", "module-null-sink", "sink_name=headset"}, &module)) << module;
        return module.substr(0, module.find_first_of("\r\n"));
    };
    std::string module = plugIn();
    EXPECT_TRUE(system_->OpenDevice(SoundDirection::Playback, "PulseAudio/headset"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string why;
        ASSERT_TRUE(server_.Pactl({"unload-module", module}, &why)) << why;
        for (int look = 0; look < 4; ++look) EXPECT_FALSE(system_->OpenDevice(SoundDirection::Playback, "PulseAudio/headset"));
        EXPECT_EQ(lines("unavailable"), round + 1) << log.All();
        module = plugIn();
        for (int look = 0; look < 3; ++look) EXPECT_TRUE(system_->OpenDevice(SoundDirection::Playback, "PulseAudio/headset"));
        EXPECT_EQ(lines("available again"), round + 1) << log.All();
    }
}

TEST_F(SoundServerDevices, AChosenSinkGetsTheSoundAndTheDefaultOneNone) {
    const std::string speaker = server_.dir() + "/speaker.raw";
    audiotest::Pacat recorder;
    ASSERT_TRUE(recorder.Start(true, "spk.monitor", speaker));
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 100));
    auto microphone = system_->OpenDevice(SoundDirection::Capture, "");  // the feed sink's monitor
    auto feed = system_->OpenDevice(SoundDirection::Playback, "PulseAudio/micsrc");
    ASSERT_TRUE(microphone && feed);
    EXPECT_FALSE(system_->OpenDevice(SoundDirection::Playback, "PulseAudio/unplugged"));

    Recorder heard(8000 * 20);
    Sine tone(1000);
    auto in = microphone->OpenStream(SoundFormat{8000, 1}, 160, heard);
    auto out = feed->OpenStream(SoundFormat{8000, 1}, 160, tone);
    ASSERT_TRUE(in && in->Start() && out && out->Start());
    // A fresh null sink's first two seconds come in one block, and a loaded
    // machine is slower still: wait until a second of the tone came through.
    auto toneMs = [&] {
        const std::vector<int16_t> captured = heard.Samples();
        const long long ms = static_cast<long long>(captured.size() / 8);
        return ms > 0 ? e2e::ToneShare(captured, 0, ms, 1000) * static_cast<double>(ms) : 0.0;
    };
    bool arrived = false;
    for (int i = 0; i < 300 && !arrived; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        arrived = toneMs() >= 1000.0;
    }
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 200));
    out->Stop();
    in->Stop();
    recorder.Stop();
    EXPECT_TRUE(arrived) << "the chosen sink did not get the tone: " << toneMs() << " ms of it in "
                         << heard.Samples().size() / 8 << " ms";
    const std::vector<int16_t> other = audiotest::ReadRaw(speaker);
    EXPECT_LE(e2e::ToneShare(other, 0, static_cast<long long>(other.size() / 8), 1000, 300.0), 0.0)
        << "the tone went to the default sink too";
}


// The speaker's thread is held up once for longer than the sound server's
// buffer, as a busy machine may: the server runs dry for that long, and the
// stream it plays goes on. (Made anew, as ALSA's PulseAudio plugin does when
// it reports the dry moment, it cost seconds: a sink with no stream asking
// for a short latency then renders its next 2 s without us.) Meanwhile the
// server library's client thread, which carries our blocks, runs at the
// speaker's own real-time priority where the system grants that.
class Stalls final : public SoundCallback {
public:
    void RenderPlayback(int16_t* out, size_t frames) override {
        for (size_t i = 0; i < frames; ++i) out[i] = 4000;
        if (calls.fetch_add(1) == stallAt.load()) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    std::atomic<int> calls{0};
    std::atomic<int> stallAt{-1};
};

class ASpeakerThatRanDry : public SoundServerDevices, public testing::WithParamInterface<const char*> {
protected:
    std::string SinkInputs() {
        std::string list;
        EXPECT_TRUE(server_.Pactl({"list", "short", "sink-inputs"}, &list)) << list;
        std::string indexes;
        for (size_t at = 0; at < list.size();) {
            const size_t end = std::min(list.find('\n', at), list.size());
            indexes += list.substr(at, list.find('\t', at) - at) + " ";
            at = end + 1;
        }
        return indexes;
    }
};

TEST_P(ASpeakerThatRanDry, KeepsItsServerStream) {
    auto speaker = system_->OpenDevice(SoundDirection::Playback, GetParam());
    ASSERT_TRUE(speaker);
    Stalls callback;
    auto stream = speaker->OpenStream(SoundFormat{8000, 1}, 160, callback);
    ASSERT_TRUE(stream && stream->Start());
    ASSERT_TRUE(audiotest::WaitUntil([&] { return callback.calls.load() > 20; }));
    const std::string before = SinkInputs();
    ASSERT_FALSE(before.empty()) << "the speaker has no stream on the sound server";

    bool realtimeGranted = false;
    std::thread([&] { realtimeGranted = platform::RaiseThreadToRealtime(::gettid()); }).join();
    if (realtimeGranted) {
        int clientThreads = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (!std::getline(comm, name) || name != "threaded-ml") continue;
            ++clientThreads;
            EXPECT_EQ(sched_getscheduler(std::stoi(task.path().filename().string())), SCHED_FIFO)
                << "the sound server library's thread " << task.path().filename() << " runs at normal priority";
        }
        EXPECT_GT(clientThreads, 0);
    }

    const int stallAt = callback.calls.load() + 2;
    callback.stallAt.store(stallAt);
    ASSERT_TRUE(audiotest::WaitUntil([&] { return callback.calls.load() > stallAt + 40; }));
    EXPECT_EQ(SinkInputs(), before) << "the server stream was made anew after running dry";
    EXPECT_FALSE(stream->TakeLoss());
    stream->Stop();
}

INSTANTIATE_TEST_SUITE_P(Devices, ASpeakerThatRanDry, testing::Values("", "PulseAudio/spk"),
                         [](const auto& info) { return std::string(*info.param ? "named_sink" : "default_device"); });

}  // namespace
