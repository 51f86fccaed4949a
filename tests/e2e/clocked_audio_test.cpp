// The console drivers' in-memory sound: where its timeline stands is told
// without waiting for the clock's tick, nothing is kept unless recordings
// are asked for, and kept tracks hold the silence of a stream that waited.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/audio/AudioTestSupport.h"
#include "tools/console/ClockedAudio.h"

namespace {

using namespace std::chrono_literals;

// Plays a constant; can be held inside its callback, as a slow call's
// rendering holds the clock thread.
class Constant final : public platform::SoundCallback {
public:
    explicit Constant(int16_t value) : value_(value) {}
    void RenderPlayback(int16_t* out, size_t frames) override {
        inside_ = true;
        while (hold_.load()) std::this_thread::sleep_for(1ms);
        inside_ = false;
        std::fill(out, out + frames, value_);
    }
    std::atomic<bool> hold_{false};
    std::atomic<bool> inside_{false};

private:
    int16_t value_;
};

// Every event line of a driver asks for the position, on the SIP thread too:
// a tick that takes long (many calls to render) must not hold it.
TEST(ClockedAudio, ThePositionIsToldWhileTheClockIsInsideATick) {
    console::ClockedAudio audio({}, 0);
    ASSERT_TRUE(audio.Start());
    Constant speaker(100);
    speaker.hold_ = true;
    auto stream = audio.PlaybackDevice()->OpenStream(platform::SoundFormat{8000, 1}, 160, speaker);
    ASSERT_TRUE(stream && stream->Start());
    ASSERT_TRUE(audiotest::WaitUntil([&] { return speaker.inside_.load(); }, 5000)) << "the clock never played the stream";

    auto position = std::async(std::launch::async, [&] { return audio.PositionMs(); });
    const bool told = position.wait_for(2s) == std::future_status::ready;
    speaker.hold_ = false;
    EXPECT_TRUE(told) << "the position waited for the clock's tick";
    EXPECT_GE(position.get(), 0);
    stream->Stop();
    audio.Stop();
}

// Without recordings (a driver with no output file) nothing is kept, however
// long streams run or wait, so a long soak keeps the driver's memory flat.
// With them, a stream that waited before it played holds that silence first.
TEST(ClockedAudio, RecordingsAreKeptOnlyWhenAskedForAndHoldAWaitingStreamsSilence) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        console::ClockedAudio audio({}, 0, keep);
        ASSERT_TRUE(audio.Start());
        Constant ringing(0), talking(1000), late(2000);
        auto waiting = audio.PlaybackDevice()->OpenStream(platform::SoundFormat{8000, 1}, 160, ringing);
        auto first = audio.PlaybackDevice()->OpenStream(platform::SoundFormat{8000, 1}, 160, talking);
        auto second = audio.PlaybackDevice()->OpenStream(platform::SoundFormat{8000, 1}, 160, late);
        ASSERT_TRUE(waiting && first && second);
        const int secondNumber = audio.LastStream();
        ASSERT_TRUE(first->Start());
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(second->Start());
        std::this_thread::sleep_for(200ms);

        std::vector<int16_t> track;
        int64_t startMs = -1;
        ASSERT_TRUE(audio.StreamRecording(secondNumber, track, startMs));
        const std::vector<int16_t> mix = audio.Recording();
        if (!keep) {
            EXPECT_TRUE(track.empty());
            EXPECT_TRUE(mix.empty());
        } else {
            // 8 samples a millisecond: the late stream's 200 ms of waiting, then its sound.
            ASSERT_GT(track.size(), 8u * 300);
            const auto firstSound = std::find(track.begin(), track.end(), 2000) - track.begin();
            EXPECT_GT(firstSound, 8 * 150);
            EXPECT_LT(firstSound, 8 * 300);
            EXPECT_TRUE(std::all_of(track.begin(), track.begin() + firstSound, [](int16_t s) { return s == 0; }));
            EXPECT_EQ(track.back(), 2000);
            ASSERT_FALSE(mix.empty());
            EXPECT_EQ(mix.back(), 3000) << "the mix holds both playing streams";
        }
        first->Stop();
        second->Stop();
        audio.Stop();
    }
}

}  // namespace
