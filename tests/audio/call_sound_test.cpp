// A call's sound capture and player on the in-memory device, with the test
// as the device clock: data paths, the drift windows, tones, mute, volume.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "AudioTestSupport.h"
#include "engine/media/DtmfDetector.h"
#include "engine/media/FilePlayerImpl.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "platform/MemorySoundDevice.h"

using platform::MemorySoundDevice;
using platform::SoundDirection;

namespace {

constexpr int kBlock = 160;  // samples in 20 ms
constexpr uint32_t kN = 320;  // bytes in 20 ms

// The microphone: frame f holds (f % 30000) + 1, so silence is never data.
int16_t Ramp(uint64_t frame) { return static_cast<int16_t>(frame % 30000 + 1); }

class CaptureTest : public testing::Test {
protected:
    void SetUp() override {
        device_ = std::make_shared<MemorySoundDevice>(SoundDirection::Capture);
        device_->SetCaptureSource([](int16_t* out, size_t frames, unsigned, uint64_t first) {
            for (size_t i = 0; i < frames; ++i) out[i] = Ramp(first + i);
        });
        capture_ = ISoundCaptureImpl::Create(device_);
        ASSERT_FALSE(capture_.IsEmpty());
    }
    ISoundCaptureImpl* Impl() { return static_cast<ISoundCaptureImpl*>(capture_.Get()); }
    void ExpectRamp(const int16_t* block, uint64_t firstFrame) {
        for (int i = 0; i < kBlock; ++i) ASSERT_EQ(block[i], Ramp(firstFrame + i)) << "sample " << i;
    }

    std::shared_ptr<MemorySoundDevice> device_;
    MTObjects::THolder<ISoundCapture> capture_;
    int16_t block_[kBlock];
};

TEST_F(CaptureTest, ReadsContiguousMicrophoneAudioOneBlockBehindTheCursor) {
    ASSERT_TRUE(capture_->Start(1000));
    device_->AdvanceMs(20);
    // The first block is not captured yet: silence, and the window moves back a block.
    EXPECT_EQ(capture_->Read(block_, 20, 1000), 320);
    EXPECT_TRUE(audiotest::AllZero(std::vector<int16_t>(block_, block_ + kBlock), 0, kBlock));
    for (int k = 1; k <= 300; ++k) {
        device_->AdvanceMs(20);
        ASSERT_EQ(capture_->Read(block_, 20, 1000 + 20 * k), 320);
        ExpectRamp(block_, static_cast<uint64_t>(k - 1) * kBlock);
    }
    EXPECT_EQ(Impl()->ResyncCount(), 0u);
}

TEST_F(CaptureTest, MuteGivesSilenceAndTheToneWinsOverMute) {
    ASSERT_TRUE(capture_->Start(0));
    device_->AdvanceMs(40);
    capture_->Read(block_, 20, 0);
    capture_->SetMute(true);
    EXPECT_TRUE(capture_->IsMuted());
    device_->AdvanceMs(20);
    ASSERT_EQ(capture_->Read(block_, 20, 20), 320);
    EXPECT_TRUE(audiotest::AllZero(std::vector<int16_t>(block_, block_ + kBlock), 0, kBlock));
    capture_->StartTone(5);
    device_->AdvanceMs(20);
    ASSERT_EQ(capture_->Read(block_, 20, 40), 320);
    EXPECT_GT(audiotest::ToneLevel(block_, kBlock, 770, 8000), 1e6);
    capture_->StopTone();
    device_->AdvanceMs(20);
    capture_->Read(block_, 20, 60);
    EXPECT_TRUE(audiotest::AllZero(std::vector<int16_t>(block_, block_ + kBlock), 0, kBlock));
    EXPECT_EQ(capture_->GetVolume(), 100);
}

TEST_F(CaptureTest, ABlockThreeSecondsBehindResynchronisesTenBlocksBehindTheCursor) {
    ASSERT_TRUE(capture_->Start(0));
    device_->AdvanceMs(3020);
    ASSERT_EQ(capture_->Read(block_, 20, 0), 320);
    EXPECT_TRUE(audiotest::AllZero(std::vector<int16_t>(block_, block_ + kBlock), 0, kBlock));
    EXPECT_EQ(Impl()->ResyncCount(), 1u);
    // The resync cleared the ring, so the blocks that follow, ending 10
    // blocks behind the cursor, are silent until they reach audio captured
    // after it: the eleventh starts at the cursor of the resync (3020 ms).
    for (int k = 1; k <= 11; ++k) {
        device_->AdvanceMs(20);
        ASSERT_EQ(capture_->Read(block_, 20, 20 * k), 320);
        if (k < 11) {
            ASSERT_TRUE(audiotest::AllZero(std::vector<int16_t>(block_, block_ + kBlock), 0, kBlock)) << k;
        }
    }
    ExpectRamp(block_, 3020 * 8);
    EXPECT_EQ(Impl()->ResyncCount(), 1u);
}

TEST_F(CaptureTest, RefusesBadBlocksAndPositions) {
    ASSERT_TRUE(capture_->Start(0));
    device_->AdvanceMs(100);
    EXPECT_EQ(capture_->Read(nullptr, 20, 0), 0);
    EXPECT_EQ(capture_->Read(block_, 0, 0), 0);
    EXPECT_EQ(capture_->Read(block_, 1000, 0), 0);
    EXPECT_EQ(capture_->Read(block_, 20, INT64_MIN), 0);
}

// Nearly the largest and smallest positions whose byte count still fits: a block
// there is merely far from the cursor, so it resynchronises like any other.
constexpr int64_t kExtremePositionsMs[] = {INT64_MAX / 16 - 100, INT64_MIN / 16 + 100};

TEST_F(CaptureTest, ExtremePositionsResynchroniseWithoutOverflow) {
    ASSERT_TRUE(capture_->Start(0));
    for (int64_t position : kExtremePositionsMs) {
        device_->AdvanceMs(100);
        EXPECT_EQ(capture_->Read(block_, 20, position), 320) << position;
        EXPECT_EQ(capture_->Read(block_, 20, position + 20), 320) << position;
    }
}

TEST(CaptureDevice, AnUnavailableDeviceGivesAnInvalidCapture) {
    auto device = std::make_shared<MemorySoundDevice>(SoundDirection::Capture);
    device->SetUnavailable(true);
    for (auto capture : {ISoundCaptureImpl::Create(device), ISoundCaptureImpl::Create(nullptr)}) {
        EXPECT_TRUE(capture.IsEmpty());
        EXPECT_FALSE(capture->Start(0));
        EXPECT_FALSE(capture->Stop());
        int16_t block[kBlock];
        EXPECT_EQ(capture->Read(block, 20, 0), 0);
    }
}

// Every DTMF event gives its row and column tone and nothing else; a key's
// frequencies come from the keypad layout, not from the generator's table.
class DtmfTone : public testing::TestWithParam<int> {};

TEST_P(DtmfTone, CarriesTheKeypadFrequenciesOfTheEvent) {
    static const char* kKeys = "0123456789*#ABCD";
    static const char* kPad[4] = {"123A", "456B", "789C", "*0#D"};
    const double rows[4] = {697, 770, 852, 941}, columns[4] = {1209, 1336, 1477, 1633};
    const int event = GetParam();
    double row = 0, column = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (kPad[r][c] == kKeys[event]) row = rows[r], column = columns[c];

    auto device = std::make_shared<MemorySoundDevice>(SoundDirection::Capture);
    auto capture = ISoundCaptureImpl::Create(device);
    ASSERT_TRUE(capture->Start(0));
    capture->SetMute(true);  // the tone is sent whatever the mute state
    capture->StartTone(event);
    std::vector<int16_t> tone(5 * kBlock);
    for (int k = 0; k < 5; ++k) {
        device->AdvanceMs(20);
        ASSERT_EQ(capture->Read(tone.data() + k * kBlock, 20, 20 * k), 320);
    }
    const double rowLevel = audiotest::ToneLevel(tone.data(), tone.size(), row, 8000);
    const double columnLevel = audiotest::ToneLevel(tone.data(), tone.size(), column, 8000);
    EXPECT_GT(rowLevel, 1e7);
    EXPECT_GT(columnLevel, 1e7);
    for (double other : {697.0, 770.0, 852.0, 941.0, 1209.0, 1336.0, 1477.0, 1633.0}) {
        if (other == row || other == column) continue;
        EXPECT_LT(audiotest::ToneLevel(tone.data(), tone.size(), other, 8000), std::min(rowLevel, columnLevel) / 50)
            << other << " Hz";
    }
    // The two sines at 12000 each never leave the 16-bit range.
    for (int16_t s : tone) ASSERT_LE(std::abs(static_cast<int>(s)), 24000);
}

// What the capture sends as an in-band tone is what a far end's detector hears:
// each of the 16 events, 100 ms of tone then silence, is reported once as itself.
TEST_P(DtmfTone, IsRecognisedByTheInBandDetector) {
    const int event = GetParam();
    auto device = std::make_shared<MemorySoundDevice>(SoundDirection::Capture);
    auto capture = ISoundCaptureImpl::Create(device);
    ASSERT_TRUE(capture->Start(0));
    DtmfDetector detector;
    std::vector<int> reported;
    int16_t block[kBlock];
    for (int k = 0; k < 15; ++k) {
        if (k == 0) capture->StartTone(event);
        if (k == 5) capture->StopTone();
        device->AdvanceMs(20);
        ASSERT_EQ(capture->Read(block, 20, 20 * k), 320);
        int digit = detector.Process(static_cast<uint32_t>(k * kBlock), block, kBlock);
        if (digit >= 0) reported.push_back(digit);
    }
    EXPECT_EQ(reported, std::vector<int>{event});
}

INSTANTIATE_TEST_SUITE_P(Events, DtmfTone, testing::Range(0, 16),
                         [](const auto& info) { return "event_" + std::to_string(info.param); });

TEST(DtmfToneGenerator, UnknownEventsAreSilentAndTheToneIsContinuousAcrossBlocks) {
    for (int event : {16, -1, 255}) {
        DtmfToneGenerator generator;
        generator.Init(8000, 12000, event);
        std::vector<int16_t> out(kBlock, 1);
        generator.Generate(out.data(), kBlock);
        EXPECT_TRUE(audiotest::AllZero(out, 0, out.size())) << event;
    }
    DtmfToneGenerator whole, pieces;
    whole.Init(8000, 12000, 0);
    pieces.Init(8000, 12000, 0);
    std::vector<int16_t> a(1000), b(1000);
    whole.Generate(a.data(), 1000);
    pieces.Generate(b.data(), 333);
    pieces.Generate(b.data() + 333, 667);
    EXPECT_EQ(a, b);
    EXPECT_EQ(whole.RowHz(), 941);
    EXPECT_EQ(whole.ColumnHz(), 1336);
}

class PlayerTest : public testing::Test {
protected:
    void SetUp() override {
        device_ = std::make_shared<MemorySoundDevice>(SoundDirection::Playback);
        player_ = ISoundPlayerImpl::CreateOn(device_);
        ASSERT_FALSE(player_.IsEmpty());
    }
    ISoundPlayerImpl* Impl() { return static_cast<ISoundPlayerImpl*>(player_.Get()); }
    int Write(int16_t value, int64_t positionMs) {
        std::vector<int16_t> block(kBlock, value);
        return player_->Write(block.data(), 20, positionMs);
    }

    std::shared_ptr<MemorySoundDevice> device_;
    MTObjects::THolder<ISoundPlayer> player_;
};

// The far clock jumps 1.4 s: the jump is skipped, not played as silence,
// and nothing already queued is lost.
TEST_F(PlayerTest, ABlockOneAndAHalfSecondsAheadFollowsTheQueuedAudio) {
    ASSERT_TRUE(player_->Start(0));
    EXPECT_EQ(Write(5, 100), 320);  // lands 100 ms ahead
    EXPECT_EQ(Write(6, 1500), 320);
    EXPECT_EQ(Impl()->ResyncCount(), 1u);
    device_->AdvanceMs(20);
    EXPECT_EQ(Write(7, 1520), 320);
    device_->AdvanceMs(480);
    auto out = device_->Recording(0);
    ASSERT_EQ(out.size(), 4000u);
    EXPECT_TRUE(audiotest::AllZero(out, 0, 800));
    for (int block = 0; block < 3; ++block) {
        for (int i = 800 + block * kBlock; i < 800 + (block + 1) * kBlock; ++i) ASSERT_EQ(out[i], 5 + block) << i;
    }
    EXPECT_TRUE(audiotest::AllZero(out, 800 + 3 * kBlock, out.size()));
}

// The far clock jumps while three blocks are queued: whatever the jump, the
// queued blocks all play, and the blocks after the jump follow them. A jump
// costs at most the time it skipped: a small step forward leaves its own
// length of silence, a large one none (it is not played as silence), and
// one back overwrites nothing.
struct JumpCase {
    const char* name;
    int jumpMs;
    int silenceMs;  // heard between the queued blocks and the jumped ones
};

class FarClockJump : public PlayerTest, public testing::WithParamInterface<JumpCase> {};

TEST_P(FarClockJump, KeepsTheQueuedAudio) {
    ASSERT_TRUE(player_->Start(0));
    for (int k = 1; k <= 3; ++k) ASSERT_EQ(Write(static_cast<int16_t>(k), 20 * k), 320);  // queued 20..80 ms
    device_->AdvanceMs(10);
    const int at = 80 + GetParam().jumpMs;
    ASSERT_EQ(Write(9, at), 320);
    ASSERT_EQ(Write(10, at + 20), 320);
    EXPECT_LE(Impl()->LeadBytes(at + 40), 10 * kN) << "the jump added delay";
    device_->AdvanceMs(490);

    std::vector<int16_t> expected(kBlock, 0);
    for (int16_t value : {1, 2, 3}) expected.insert(expected.end(), kBlock, value);
    expected.insert(expected.end(), static_cast<size_t>(GetParam().silenceMs) * 8, 0);
    for (int16_t value : {9, 10}) expected.insert(expected.end(), kBlock, value);
    expected.resize(4000, 0);
    const auto out = device_->Recording(0);
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Jumps, FarClockJump,
                         testing::Values(JumpCase{"ahead_40ms", 40, 40}, JumpCase{"ahead_1500ms", 1500, 0},
                                         JumpCase{"ahead_2500ms", 2500, 0}, JumpCase{"ahead_3500ms", 3500, 0},
                                         JumpCase{"back_40ms", -40, 0}, JumpCase{"back_1500ms", -1500, 0},
                                         JumpCase{"back_2500ms", -2500, 0}, JumpCase{"back_3500ms", -3500, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device stands still for 1.5 s (our process or the sound server held
// up) while the packets come on, then plays on: the time it missed is
// skipped, and nothing else is lost: no silence, no audio played twice or
// out of order.
TEST_F(PlayerTest, ADeviceThatStoodStillLosesOnlyTheTimeItMissed) {
    ASSERT_TRUE(player_->Start(0));
    int k = 0;
    for (; k < 50; ++k) {
        ASSERT_EQ(Write(static_cast<int16_t>(k + 1), 20 * k), 320);
        device_->AdvanceMs(20);
    }
    for (; k < 125; ++k) ASSERT_EQ(Write(static_cast<int16_t>(k + 1), 20 * k), 320);
    for (; k < 200; ++k) {
        ASSERT_EQ(Write(static_cast<int16_t>(k + 1), 20 * k), 320);
        device_->AdvanceMs(20);
    }
    const auto out = device_->Recording(0);
    ASSERT_EQ(out.size(), 125u * kBlock);
    size_t i = 0;
    while (i < out.size() && out[i] == 0) ++i;
    ASSERT_EQ(i, static_cast<size_t>(kBlock)) << "the first block starts one block ahead";
    for (; i < out.size(); ++i) {
        ASSERT_NE(out[i], 0) << "silence at sample " << i;
        ASSERT_GE(out[i], out[i - 1]) << "sample " << i << " plays older audio than the one before";
    }
    EXPECT_GE(Impl()->ResyncCount(), 1u);
}

TEST_F(PlayerTest, ExtremePositionsResynchroniseWithoutOverflow) {
    ASSERT_TRUE(player_->Start(0));
    for (int64_t position : kExtremePositionsMs) {
        device_->AdvanceMs(100);
        EXPECT_EQ(Write(1, position), 320) << position;
        EXPECT_EQ(Write(2, position + 20), 320) << position;
        EXPECT_LE(Impl()->LeadBytes(position + 40), 2 * 16000u) << position;
    }
}

TEST_F(PlayerTest, AWriterMoreThanTenBlocksAheadLosesEveryTenthBlockUntilWithinTwo) {
    ASSERT_TRUE(player_->Start(0));
    // The device stands still: the writer runs further and further ahead.
    for (int k = 0; k < 40; ++k) ASSERT_EQ(Write(static_cast<int16_t>(k + 1), 20 * k), 320);
    // Then the device runs at twice the writer's pace until the writer is close.
    int firstClose = -1;
    for (int k = 40; k < 80; ++k) {
        device_->AdvanceMs(40);
        ASSERT_EQ(Write(static_cast<int16_t>(k + 1), 20 * k), 320);
        if (firstClose < 0 && Impl()->LeadBytes(20 * k) < 2 * kN) firstClose = k;
    }
    device_->AdvanceMs(3000);
    auto out = device_->Recording(0);
    std::set<int> heard(out.begin(), out.end());
    std::vector<int> dropped;
    for (int k = 0; k < 80; ++k)
        if (!heard.count(k + 1)) dropped.push_back(k);
    // Catching up starts at the first block more than 10 blocks ahead (k = 10).
    ASSERT_GE(dropped.size(), 3u);
    EXPECT_EQ(dropped[0], 19);
    EXPECT_EQ(dropped[1], 29);
    EXPECT_EQ(dropped[2], 39);
    for (size_t i = 1; i < dropped.size(); ++i) EXPECT_EQ(dropped[i] - dropped[i - 1], 10);
    ASSERT_GT(firstClose, 0);
    EXPECT_LT(dropped.back(), firstClose) << "a block was dropped after the writer came within 2 blocks";
    EXPECT_EQ(Impl()->ResyncCount(), 0u);
}

// The far end falls silent (holds, or pauses its packets) after one block:
// whether or not the send tick cleared the ring meanwhile, the speaker plays
// silence when the 5 s ring comes round, never the block again.
struct SilenceCase {
    const char* name;
    int clearAfterMs;  // when the send tick clears played audio; -1: never
};

class FarEndFallsSilent : public PlayerTest, public testing::WithParamInterface<SilenceCase> {};

TEST_P(FarEndFallsSilent, PlayedAudioNeverComesRoundAgain) {
    ASSERT_TRUE(player_->Start(0));
    ASSERT_EQ(Write(9, 0), 320);
    int played = 0;
    if (GetParam().clearAfterMs >= 0) {
        device_->AdvanceMs(GetParam().clearAfterMs);
        player_->ClearPlayed();
        played = GetParam().clearAfterMs;
    }
    device_->AdvanceMs(12000 - played);
    auto out = device_->Recording(0);
    EXPECT_EQ(out[160], 9);
    // Nothing but the one block, in the first 5 s or in the two rounds after.
    size_t heard = 0;
    for (int16_t s : out) heard += s != 0;
    EXPECT_EQ(heard, static_cast<size_t>(kBlock));
}

INSTANTIATE_TEST_SUITE_P(Cases, FarEndFallsSilent,
                         testing::Values(SilenceCase{"never_cleared", -1}, SilenceCase{"cleared_within_a_second", 500},
                                         SilenceCase{"cleared_after_a_second", 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader took the packets late, all at once, after the device had played
// past them: the first starts where the device is, the rest follow it without
// a gap. The lateness is lost, nothing more.
TEST_F(PlayerTest, PacketsTakenLateStartAtTheCursorAndFollowWithoutAGap) {
    ASSERT_TRUE(player_->Start(0));
    for (int k = 0; k < 5; ++k) ASSERT_EQ(Write(static_cast<int16_t>(k + 1), 100 + 20 * k), 320);
    device_->AdvanceMs(300);  // played to 300 ms: the writer's 100..200 ms, and 100 ms past it
    for (int k = 5; k < 15; ++k) ASSERT_EQ(Write(static_cast<int16_t>(k + 1), 100 + 20 * k), 320);
    device_->AdvanceMs(400);
    auto out = device_->Recording(0);
    ASSERT_EQ(out.size(), 5600u);
    for (int k = 5; k < 15; ++k) {
        const size_t from = 2400 + static_cast<size_t>(k - 5) * kBlock;
        for (size_t i = from; i < from + kBlock; ++i) ASSERT_EQ(out[i], k + 1) << "block " << k << ", sample " << i;
    }
    EXPECT_TRUE(audiotest::AllZero(out, 2400 + 10 * kBlock, out.size()));
}

TEST_F(PlayerTest, VolumeIsASoftwareGainAndMuteDropsAndClears) {
    ASSERT_TRUE(player_->Start(0));
    player_->SetVolume(-600);  // -6 dB: about half
    EXPECT_EQ(player_->GetVolume(), -600);
    ASSERT_EQ(Write(10000, 0), 320);
    device_->AdvanceMs(60);
    auto out = device_->Recording(0);
    EXPECT_NEAR(out[200], 5012, 2);
    player_->SetVolume(500);
    EXPECT_EQ(player_->GetVolume(), 0);

    ASSERT_EQ(Write(1000, 100), 320);  // lands ahead, then mute clears it
    player_->SetMute(true);
    EXPECT_TRUE(player_->IsMuted());
    EXPECT_EQ(Write(2000, 120), 320);  // taken, not played
    device_->AdvanceMs(500);
    out = device_->Recording(0);
    EXPECT_TRUE(audiotest::AllZero(out, 480, out.size()));
}

TEST(PlayerDevice, APlayerWithoutAStoredDeviceIsInvalidAndKeepsItsDeviceWhenReplaced) {
    FilePlayerImpl::ShutdownAll();
    auto invalid = ISoundPlayerImpl::Create();
    EXPECT_TRUE(invalid.IsEmpty());
    int16_t block[kBlock] = {};
    EXPECT_EQ(invalid->Write(block, 20, 0), 0);
    EXPECT_FALSE(invalid->Start(0));

    auto device = std::make_shared<MemorySoundDevice>(SoundDirection::Playback);
    ASSERT_TRUE(FilePlayerImpl::SetDevices(device, nullptr));
    auto player = ISoundPlayerImpl::Create();
    ASSERT_FALSE(player.IsEmpty());
    // Replacing the process-wide device leaves the existing player on its own.
    std::weak_ptr<MemorySoundDevice> watch = device;
    device.reset();
    ASSERT_TRUE(FilePlayerImpl::SetDevices(nullptr, nullptr));
    ASSERT_FALSE(watch.expired());
    ASSERT_TRUE(player->Start(0));
    for (int16_t& s : block) s = 3;
    EXPECT_EQ(player->Write(block, 20, 0), 320);
    watch.lock()->AdvanceMs(100);
    auto out = watch.lock()->Recording(0);
    EXPECT_EQ(out[200], 3);
    player.Reset();
    EXPECT_TRUE(watch.expired());
    FilePlayerImpl::ShutdownAll();
}

// Ten minutes of 20 ms blocks against a device clock 0.5 % fast or slow.
class ClockSkew : public testing::TestWithParam<int> {};

TEST_P(ClockSkew, TenMinutesNeedNoResyncAndKeepTheLeadInsideTheWindow) {
    const uint64_t tickUs = 20000 + GetParam();
    const int ticks = 10 * 60 * 50;
    auto playDevice = std::make_shared<MemorySoundDevice>(SoundDirection::Playback);
    playDevice->SetRecording(false);
    auto captureDevice = std::make_shared<MemorySoundDevice>(SoundDirection::Capture);
    auto player = ISoundPlayerImpl::CreateOn(playDevice);
    auto capture = ISoundCaptureImpl::Create(captureDevice);
    auto* playerImpl = static_cast<ISoundPlayerImpl*>(player.Get());
    auto* captureImpl = static_cast<ISoundCaptureImpl*>(capture.Get());
    ASSERT_TRUE(player->Start(0) && capture->Start(0));
    std::vector<int16_t> block(kBlock, 100);
    uint32_t maxLead = 0;
    // The microphone has run for two blocks when the first one is read.
    captureDevice->AdvanceMs(40);
    for (int k = 0; k < ticks; ++k) {
        const int64_t position = 20LL * k;
        ASSERT_EQ(player->Write(block.data(), 20, position), 320);
        maxLead = std::max(maxLead, playerImpl->LeadBytes(position));
        playDevice->AdvanceUs(tickUs);
        captureDevice->AdvanceUs(tickUs);
        ASSERT_EQ(capture->Read(block.data(), 20, position), 320);
    }
    EXPECT_EQ(playerImpl->ResyncCount(), 0u);
    EXPECT_EQ(captureImpl->ResyncCount(), 0u);
    // Writes stay inside the catch-up window of 10 blocks (plus the block
    // that trips it), far from the 1 s resync bound.
    EXPECT_LE(maxLead, 11 * kN);
    RecordProperty("max_lead_bytes", static_cast<int>(maxLead));
}

INSTANTIATE_TEST_SUITE_P(Skew, ClockSkew, testing::Values(100, -100),
                         [](const auto& info) { return info.param > 0 ? std::string("device_fast") : std::string("device_slow"); });

}  // namespace
