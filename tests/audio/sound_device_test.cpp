// The sound-device layer: the in-memory device every media test relies on,
// resampling where a device lacks the asked rate, and the PortAudio backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "AudioTestSupport.h"
#include "platform/MemorySoundDevice.h"
#include "platform/PortAudioSoundDevice.h"
#include "tests/support/LogCapture.h"

using namespace platform;

namespace {

// Counts what the device hands over and plays a running counter.
class CountingClient : public SoundCallback {
public:
    // Sample i of the whole output is i % 30000, so a recording can be checked frame by frame for
    // drops or repeats; maxBlock keeps the largest block asked for, to compare with the stream's
    // block size.
    void RenderPlayback(int16_t* out, size_t frames) override {
        calls++;
        maxBlock = std::max(maxBlock, frames);
        for (size_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(next++ % 30000);
    }
    void ConsumeCapture(const int16_t* in, size_t frames) override {
        calls++;
        maxBlock = std::max(maxBlock, frames);
        // Frames are appended in arrival order, so captured.size() is the total delivered and
        // captured[i] is frame i.
        captured.insert(captured.end(), in, in + frames);
    }
    size_t calls = 0;
    size_t maxBlock = 0;
    uint64_t next = 0;
    std::vector<int16_t> captured;
};

// Plays a sine at the stream's own rate.
class SineClient : public SoundCallback {
public:
    // step_ is the phase advance per frame: 1000 Hz at 8000 Hz gives 2π·1000/8000 = π/4, one cycle
    // every 8 frames; hz 0 gives a constant zero, for users whose playback does not matter.
    SineClient(double hz, double rate) : step_(2 * std::numbers::pi * hz / rate) {}
    void RenderPlayback(int16_t* out, size_t frames) override {
        for (size_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(10000 * std::sin(step_ * n_++));
    }
    void ConsumeCapture(const int16_t* in, size_t frames) override { captured.insert(captured.end(), in, in + frames); }
    std::vector<int16_t> captured;

private:
    double step_;
    uint64_t n_ = 0;
};

// rate is in Hz, block the most frames one callback may get, and stepUs the microseconds each of
// the steps advances the clock; name labels the instantiated test.
struct ClockCase {
    const char* name;
    unsigned rate;
    unsigned block;
    uint64_t stepUs;
    int steps;
};

class MemoryDeviceClock : public testing::TestWithParam<ClockCase> {};

TEST_P(MemoryDeviceClock, DeliversExactlyTheFramesOfTheElapsedTimeInBlocks) {
    const ClockCase& c = GetParam();
    MemorySoundDevice device(SoundDirection::Playback);
    CountingClient client;
    auto stream = device.OpenStream(SoundFormat{c.rate, 1}, c.block, client);
    ASSERT_TRUE(stream);
    // Time that passes before Start must produce no callbacks, just as time after Stop must add no
    // frames.
    device.AdvanceMs(100);  // not started: the clock does not reach it
    EXPECT_EQ(client.calls, 0u);
    ASSERT_TRUE(stream->Start());
    for (int i = 0; i < c.steps; ++i) device.AdvanceUs(c.stepUs);
    // The product comes before the division so nothing is truncated early. voice_20ms:
    // 20000·50·8000/1e6 = 8000. cd_uneven_steps: 7·3001·44100/1e6 = 927, though one 7 µs step is
    // only 0.31 frames, so the device must carry the fraction across steps. skewed_20100us: 160.8
    // frames a step, 80400 in all.
    const uint64_t expected = c.stepUs * c.steps * c.rate / 1000000;
    EXPECT_EQ(client.next, expected);
    EXPECT_LE(client.maxBlock, c.block);
    auto recording = device.Recording(0);
    ASSERT_EQ(recording.size(), expected);
    // The device must record exactly what the client rendered, in order, with no gap at block
    // boundaries.
    for (size_t i = 0; i < recording.size(); ++i) ASSERT_EQ(recording[i], static_cast<int16_t>(i % 30000)) << i;
    stream->Stop();
    device.AdvanceMs(100);
    EXPECT_EQ(client.next, expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, MemoryDeviceClock,
                         testing::Values(ClockCase{"voice_20ms", 8000, 160, 20000, 50},
                                         ClockCase{"cd_uneven_steps", 44100, 882, 7, 3001},
                                         ClockCase{"skewed_20100us", 8000, 160, 20100, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryDevice, CaptureGetsTheScriptedInputAndUnavailableRefusesStreams) {
    MemorySoundDevice device(SoundDirection::Capture);
    // first is the index of the block's first frame over the whole stream, so the scripted input
    // runs on unbroken from block to block.
    device.SetCaptureSource([](int16_t* out, size_t frames, unsigned, uint64_t first) {
        for (size_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>((first + i) % 1000);
    });
    CountingClient client;
    auto stream = device.OpenStream(SoundFormat{8000, 1}, 160, client);
    ASSERT_TRUE(stream && stream->Start());
    device.AdvanceMs(1000);
    // One second at 8000 Hz is 8000 frames.
    ASSERT_EQ(client.captured.size(), 8000u);
    for (size_t i = 0; i < client.captured.size(); ++i) ASSERT_EQ(client.captured[i], static_cast<int16_t>(i % 1000));

    // Once unavailable, the device refuses new streams and OpenStream yields an empty result.
    device.SetUnavailable(true);
    CountingClient other;
    EXPECT_FALSE(device.OpenStream(SoundFormat{8000, 1}, 160, other));
}

TEST(SoundDevice, RefusesNonsenseFormats) {
    MemorySoundDevice device(SoundDirection::Playback);
    CountingClient client;
    // A zero rate, zero channels, a zero block and 99 channels are each refused.
    EXPECT_FALSE(device.OpenStream(SoundFormat{0, 1}, 160, client));
    EXPECT_FALSE(device.OpenStream(SoundFormat{8000, 0}, 160, client));
    EXPECT_FALSE(device.OpenStream(SoundFormat{8000, 1}, 0, client));
    EXPECT_FALSE(device.OpenStream(SoundFormat{8000, 99}, 160, client));
}

// A device that runs only at 48 kHz: 8 kHz users are resampled both ways.
TEST(SoundDevice, ResamplesPlaybackToTheDeviceRate) {
    // The device runs only at 48000 Hz (the flag the stereo test calls offersEveryRate is false),
    // so the 8 kHz stream is resampled, as StreamFormat reports.
    MemorySoundDevice device(SoundDirection::Playback, "card", {48000, false});
    SineClient client(1000, 8000);
    auto stream = device.OpenStream(SoundFormat{8000, 1}, 160, client);
    ASSERT_TRUE(stream && stream->Start());
    device.AdvanceMs(1000);
    EXPECT_EQ(device.StreamFormat(0).rate, 48000u);
    auto out = device.Recording(0);
    // One second at 48000 Hz is 48000 frames; the analysis skips the first 4800 (100 ms) and reads
    // 38400 after them.
    ASSERT_EQ(out.size(), 48000u);
    // Past the filter's start-up the tone is there at the device rate and nothing else is.
    const int16_t* tail = out.data() + 4800;
    const double at1k = audiotest::ToneLevel(tail, 38400, 1000, 48000);
    EXPECT_GT(at1k, 1e6);
    // Each of these other frequencies must lie below a thousandth of the 1 kHz level.
    EXPECT_LT(audiotest::ToneLevel(tail, 38400, 6000, 48000), at1k / 1000);
    EXPECT_LT(audiotest::ToneLevel(tail, 38400, 7000, 48000), at1k / 1000);
}

TEST(SoundDevice, ResamplesCaptureToTheAskedRate) {
    MemorySoundDevice device(SoundDirection::Capture, "mic", {48000, false});
    device.SetCaptureSource([](int16_t* out, size_t frames, unsigned, uint64_t first) {
        for (size_t i = 0; i < frames; ++i)
            out[i] = static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * 1000 * (first + i) / 48000.0));
    });
    // The 0 Hz tone makes playback silent; only the captured frames are looked at.
    SineClient client(0, 8000);
    auto stream = device.OpenStream(SoundFormat{8000, 1}, 160, client);
    ASSERT_TRUE(stream && stream->Start());
    device.AdvanceMs(1000);
    // Within the resampler's delay of one second's worth.
    EXPECT_NEAR(static_cast<double>(client.captured.size()), 8000.0, 64.0);
    ASSERT_GT(client.captured.size(), 4000u);
    // 800 frames are 100 ms at 8 kHz, skipped as the filter's start-up.
    const int16_t* tail = client.captured.data() + 800;
    const size_t count = client.captured.size() - 800;
    const double at1k = audiotest::ToneLevel(tail, count, 1000, 8000);
    EXPECT_GT(at1k, 1e6);
    EXPECT_LT(audiotest::ToneLevel(tail, count, 3000, 8000), at1k / 1000);
}

// Cards that only run in stereo still serve mono users.
TEST(SoundDevice, MonoUsersOfAStereoOnlyDevice) {
    {
        const bool offersEveryRate = true;
        // The third field, 2, is the device's channel count: it runs only in stereo while the user
        // asks for mono.
        MemorySoundDevice speaker(SoundDirection::Playback, "stereo", {8000, offersEveryRate, 2});
        CountingClient player;
        auto out = speaker.OpenStream(SoundFormat{8000, 1}, 160, player);
        ASSERT_TRUE(out && out->Start());
        speaker.AdvanceMs(100);
        EXPECT_EQ(speaker.StreamFormat(0).channels, 2u);
        auto recording = speaker.Recording(0);
        // 100 ms at 8000 Hz is 800 frames; in stereo that is 1600 samples, each mono sample copied
        // to both channels.
        ASSERT_EQ(recording.size(), 1600u);
        for (size_t i = 0; i < 800; ++i) {
            ASSERT_EQ(recording[2 * i], static_cast<int16_t>(i)) << i;
            ASSERT_EQ(recording[2 * i + 1], static_cast<int16_t>(i)) << i;
        }

        MemorySoundDevice mic(SoundDirection::Capture, "stereo-mic", {8000, offersEveryRate, 2});
        // The left channel gets n and the right 3n, so a mono user sees their mean: (n + 3n)/2 =
        // 2n, which is what the check below expects.
        mic.SetCaptureSource([](int16_t* buffer, size_t frames, unsigned channels, uint64_t first) {
            ASSERT_EQ(channels, 2u);
            for (size_t i = 0; i < frames; ++i) {
                buffer[2 * i] = static_cast<int16_t>(first + i);
                buffer[2 * i + 1] = static_cast<int16_t>(3 * (first + i));
            }
        });
        CountingClient recorder;
        auto in = mic.OpenStream(SoundFormat{8000, 1}, 160, recorder);
        ASSERT_TRUE(in && in->Start());
        mic.AdvanceMs(100);
        ASSERT_EQ(recorder.captured.size(), 800u);
        for (size_t i = 0; i < 800; ++i) ASSERT_EQ(recorder.captured[i], static_cast<int16_t>(2 * i)) << i;
    }
}

TEST(PortAudio, InitialisesSilentlyAndRefusesUnknownDevices) {
    // Only what reaches standard error while the system is being made is checked; it must be
    // empty.
    testing::internal::CaptureStderr();
    auto system = PortAudioSoundSystem();
    const std::string chatter = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(system);
    EXPECT_EQ(chatter, "") << "ALSA/JACK messages leaked while PortAudio started";
    EXPECT_FALSE(system->OpenDevice(SoundDirection::Playback, "no such host/no such card"));
    EXPECT_FALSE(system->OpenDevice(SoundDirection::Capture, "no such host/no such card"));
}

// The phone looks for a stored device that is gone every few seconds, for
// hours: each loss is one log line, not one a look.
TEST(PortAudio, ADeviceThatStaysGoneIsLoggedOnce) {
    auto system = PortAudioSoundSystem();
    ASSERT_TRUE(system);
    testsupport::LogCapture log;
    // Five looks in each direction at a device that stays gone: the expected count of 2 allows one
    // line per direction, not one per look.
    for (int look = 0; look < 5; ++look) {
        EXPECT_FALSE(system->OpenDevice(SoundDirection::Playback, "no such host/a headset that went"));
        EXPECT_FALSE(system->OpenDevice(SoundDirection::Capture, "no such host/a headset that went"));
    }
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("a headset that went") != std::string::npos; }),
              2)
        << log.All();
}

TEST(PortAudio, ListsTheMachinesDevicesAndOpensEachById) {
    auto system = PortAudioSoundSystem();
    ASSERT_TRUE(system);
    auto playback = system->ListDevices(SoundDirection::Playback);
    auto capture = system->ListDevices(SoundDirection::Capture);
    // With no devices listed in either direction, opening the default id "" must fail in both.
    if (playback.empty() && capture.empty()) {
        // Without a card or a sound server the default device is simply
        // absent. (SoundServerDevices checks a listed server's devices.)
        EXPECT_FALSE(system->OpenDevice(SoundDirection::Playback, ""));
        EXPECT_FALSE(system->OpenDevice(SoundDirection::Capture, ""));
        return;
    }
    // Within each direction, ids must be non-empty and unique, each must open, and the opened
    // device's Id() must report the id it was opened by.
    for (auto [direction, list] : {std::pair{SoundDirection::Playback, playback}, {SoundDirection::Capture, capture}}) {
        std::set<std::string> ids;
        for (const auto& device : list) {
            EXPECT_FALSE(device.id.empty());
            EXPECT_FALSE(device.name.empty());
            EXPECT_TRUE(ids.insert(device.id).second) << "duplicate id " << device.id;
            auto opened = system->OpenDevice(direction, device.id);
            ASSERT_TRUE(opened) << device.id;
            EXPECT_EQ(opened->Id(), device.id);
        }
    }
}

}  // namespace
