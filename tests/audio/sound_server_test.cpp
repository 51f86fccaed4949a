// The PortAudio device layer against a real sound server (a private
// PulseAudio with two null sinks, reached through ALSA's PulseAudio plugin, as
// on a desktop): its devices are listed and opened, sound goes out to the
// speaker and comes in from the microphone, and a device that vanishes while
// streaming ends its stream without a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <numbers>
#include <map>
#include <set>

#include "AudioTestSupport.h"
#include "SoundServer.h"
#include "platform/PortAudioSoundDevice.h"
#include "tests/e2e/ToneAnalysis.h"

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

}  // namespace
