// The sound-file player on the in-memory device: the test advances the
// device clock in steps shorter than a half buffer and lets the notification
// thread refill after each step, so the played audio is sample-exact.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "AudioTestSupport.h"
#include "tests/ini/TempDir.h"
#include "engine/media/FilePlayerImpl.h"
#include "engine/media/FilePlayerRegistry.h"
#include "platform/MemorySoundDevice.h"
#include "platform/MonotonicClock.h"
#include "tests/support/ThreadCosts.h"

using platform::MemorySoundDevice;
using platform::SoundDirection;

namespace {

constexpr int kMonoFrames = 12000;    // 1.5 s at 8 kHz: longer than a half buffer
constexpr int kStereoFrames = 20000;  // about 0.45 s at 44.1 kHz: several halves

std::vector<int16_t> MonoSamples() {
    std::vector<int16_t> s(kMonoFrames);
    for (int i = 0; i < kMonoFrames; ++i) s[i] = static_cast<int16_t>(i % 2000 + 1);
    return s;
}

std::vector<int16_t> StereoSamples() {
    std::vector<int16_t> s(2 * kStereoFrames);
    for (int i = 0; i < kStereoFrames; ++i) {
        s[2 * i] = static_cast<int16_t>(i % 1000 + 1);
        s[2 * i + 1] = static_cast<int16_t>(-(i % 1000 + 1));
    }
    return s;
}

class FilePlayerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(audiotest::WriteWav(dir_.File("mono.wav"), 8000, 1, MonoSamples()));
        ASSERT_TRUE(audiotest::WriteWav(dir_.File("stereo.wav"), 44100, 2, StereoSamples()));
        ASSERT_TRUE(audiotest::WriteWav(dir_.File("empty.wav"), 8000, 1, {}));
        std::ofstream(dir_.File("notes.wav")) << "these are not sound samples\n";
        playback_ = std::make_shared<MemorySoundDevice>(SoundDirection::Playback, "speaker");
        ring_ = std::make_shared<MemorySoundDevice>(SoundDirection::Playback, "ringer");
        ASSERT_TRUE(FilePlayerImpl::SetDevices(playback_, ring_));
    }
    void TearDown() override { FilePlayerImpl::ShutdownAll(); }

    static FilePlayerImpl* Impl(const MTObjects::THolder<IFilePlayer>& p) { return static_cast<FilePlayerImpl*>(p.Get()); }
    static bool Registered(const MTObjects::THolder<IFilePlayer>& p) {
        return FilePlayerRegistry::Instance().IsRegistered(Impl(p));
    }

    // Runs the device clock for ms in steps of stepMs, waiting after each for
    // the refills the step asked for.
    void Pump(MemorySoundDevice& device, const MTObjects::THolder<IFilePlayer>& player, int ms, int stepMs = 20) {
        for (int t = 0; t < ms; t += stepMs) {
            device.AdvanceMs(stepMs);
            ASSERT_TRUE(audiotest::WaitUntil(
                [&] { return Impl(player)->PendingNotifications() == 0 || !Registered(player); }))
                << "refill never came";
        }
    }

    TempDir dir_;
    std::shared_ptr<MemorySoundDevice> playback_, ring_;
};

TEST_F(FilePlayerTest, NamesThatGiveNoPlayerOrAnInvalidOne) {
    EXPECT_TRUE(FilePlayerImpl::Create("", 1, 0, false).IsNull());
    for (std::string name : {dir_.File("missing.wav"), dir_.File("notes.wav"), std::string(300, 'x')}) {
        auto player = FilePlayerImpl::Create(name, 1, 0, false);
        ASSERT_FALSE(player.IsNull()) << name;
        EXPECT_TRUE(player.IsEmpty()) << name;
        EXPECT_FALSE(player->Play(0)) << name;
        EXPECT_EQ(player->GetVolume(), 0);
    }
    // A good file without a stored device is just as invalid.
    FilePlayerImpl::ShutdownAll();
    auto player = FilePlayerImpl::Create(dir_.File("mono.wav"), 1, 0, false);
    EXPECT_TRUE(player.IsEmpty());
    EXPECT_FALSE(player->Play(0));
}

TEST_F(FilePlayerTest, PlaysOnceSampleExactAndLeavesTheRegistryOnItsOwn) {
    auto player = FilePlayerImpl::Create(dir_.File("mono.wav"), 1, 0, false);
    ASSERT_FALSE(player.IsEmpty());
    ASSERT_TRUE(player->Play(0));
    EXPECT_TRUE(Registered(player));
    Pump(*playback_, player, 6000);
    EXPECT_FALSE(Registered(player));
    EXPECT_EQ(FilePlayerRegistry::Instance().PlayerCount(), 0);
    auto out = playback_->Recording(0);
    const auto file = MonoSamples();
    ASSERT_GE(out.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), out.begin()));
    EXPECT_TRUE(audiotest::AllZero(out, file.size(), out.size()));
    // Played out within three notifications of its last data: the stream stopped.
    EXPECT_LT(out.size(), file.size() + 4 * 8192u);
    EXPECT_TRUE(ring_->Recording(0).empty());
}

struct LoopCase {
    const char* name;
    int loops;
    int pauseMs;
};

class FilePlayerLoops : public FilePlayerTest, public testing::WithParamInterface<LoopCase> {};

TEST_P(FilePlayerLoops, RepeatsWithExactPausesThenStops) {
    const LoopCase& c = GetParam();
    auto player = FilePlayerImpl::Create(dir_.File("mono.wav"), c.loops, c.pauseMs, true);
    ASSERT_TRUE(player->Play(0));
    Pump(*ring_, player, 9000);
    auto out = ring_->Recording(0);
    const auto file = MonoSamples();
    const size_t pause = static_cast<size_t>(c.pauseMs) * 8;
    size_t at = 0;
    const int plays = c.loops < 0 ? 4 : c.loops;
    for (int play = 0; play < plays; ++play) {
        ASSERT_LE(at + file.size(), out.size()) << "play " << play;
        ASSERT_TRUE(std::equal(file.begin(), file.end(), out.begin() + static_cast<long>(at))) << "play " << play;
        at += file.size();
        if (play + 1 < plays || c.loops < 0) {
            ASSERT_TRUE(audiotest::AllZero(out, at, at + pause)) << "pause " << play;
            at += pause;
        }
    }
    if (c.loops < 0) {
        EXPECT_TRUE(Registered(player));
        player->Stop();
    } else {
        EXPECT_TRUE(audiotest::AllZero(out, at, out.size()));
        EXPECT_FALSE(Registered(player));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FilePlayerLoops,
                         testing::Values(LoopCase{"three_plays_one_second_apart", 3, 1000},
                                         LoopCase{"endless_without_gap", -1, 0},
                                         LoopCase{"endless_with_pause", -1, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilePlayerTest, PlaysA44kStereoFileSampleExact) {
    auto player = FilePlayerImpl::Create(dir_.File("stereo.wav"), 2, 0, false);
    ASSERT_TRUE(player->Play(0));
    Pump(*playback_, player, 2000, 10);
    EXPECT_EQ(playback_->StreamFormat(0).rate, 44100u);
    EXPECT_EQ(playback_->StreamFormat(0).channels, 2u);
    auto out = playback_->Recording(0);
    const auto file = StereoSamples();
    ASSERT_GE(out.size(), 2 * file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), out.begin()));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), out.begin() + static_cast<long>(file.size())));
    EXPECT_TRUE(audiotest::AllZero(out, 2 * file.size(), out.size()));
    EXPECT_FALSE(Registered(player));
}

TEST_F(FilePlayerTest, StopSilencesAtOnceAndLeavesAtTheNextNotificationOrASecondStop) {
    auto first = FilePlayerImpl::Create(dir_.File("mono.wav"), -1, 0, false);
    ASSERT_TRUE(first->Play(0));
    Pump(*playback_, first, 200);
    ASSERT_TRUE(first->Stop());
    EXPECT_EQ(first->GetVolume(), -10000);
    EXPECT_TRUE(Registered(first));  // muted, buffer still running
    Pump(*playback_, first, 2100);
    EXPECT_FALSE(Registered(first));
    auto out = playback_->Recording(0);
    EXPECT_EQ(out[1599], MonoSamples()[1599]);
    EXPECT_TRUE(audiotest::AllZero(out, 1600, out.size()));

    auto second = FilePlayerImpl::Create(dir_.File("mono.wav"), -1, 0, false);
    ASSERT_TRUE(second->Play(0));
    ASSERT_TRUE(second->Stop());
    ASSERT_TRUE(second->Stop());  // the real stop, at once
    EXPECT_FALSE(Registered(second));
    // Stopped for real, it can play again from the start.
    ASSERT_TRUE(second->Play(0));
    EXPECT_TRUE(Registered(second));
}

TEST_F(FilePlayerTest, SetDevicesStopsEveryPlayer) {
    auto a = FilePlayerImpl::Create(dir_.File("mono.wav"), -1, 0, false);
    auto b = FilePlayerImpl::Create(dir_.File("stereo.wav"), -1, 0, true);
    ASSERT_TRUE(a->Play(0) && b->Play(0));
    EXPECT_EQ(FilePlayerRegistry::Instance().PlayerCount(), 2);
    auto other = std::make_shared<MemorySoundDevice>(SoundDirection::Playback);
    ASSERT_TRUE(FilePlayerImpl::SetDevices(other, nullptr));
    EXPECT_EQ(FilePlayerRegistry::Instance().PlayerCount(), 0);
    EXPECT_EQ(FilePlayerRegistry::Instance().PlaybackDevice(), other);
    EXPECT_EQ(FilePlayerRegistry::Instance().RingDevice(), nullptr);
}

// The window's thread sets devices when the user chooses them, the SIP
// thread when a call loses one: both at once must neither hang nor leave
// the notification thread behind.
TEST_F(FilePlayerTest, DevicesSetFromTwoThreadsAtOnceLeaveAWorkingPlayer) {
    auto done = std::make_shared<std::atomic<int>>(0);
    auto setter = [done, playback = playback_, ring = ring_] {
        for (int i = 0; i < 300; ++i) FilePlayerImpl::SetDevices(playback, ring);
        ++*done;
    };
    // Detached, so a hang fails the test instead of holding the run.
    std::thread(setter).detach();
    std::thread(setter).detach();
    ASSERT_TRUE(audiotest::WaitUntil([&] { return done->load() == 2; }, 60000)) << "setting devices hangs";

    // The notification thread still refills a playing file.
    auto player = FilePlayerImpl::Create(dir_.File("mono.wav"), 1, 0, false);
    ASSERT_TRUE(player->Play(0));
    Pump(*playback_, player, 1600);
    const std::vector<int16_t> out = playback_->Recording(playback_->StreamCount() - 1);
    ASSERT_GE(out.size(), static_cast<size_t>(kMonoFrames));
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + kMonoFrames), MonoSamples());
}

TEST_F(FilePlayerTest, AFileWithNoDataEndsEvenWhenEndless) {
    auto player = FilePlayerImpl::Create(dir_.File("empty.wav"), -1, 0, false);
    ASSERT_FALSE(player.IsEmpty());
    ASSERT_TRUE(player->Play(0));
    Pump(*playback_, player, 5000, 50);
    EXPECT_FALSE(Registered(player));
    auto out = playback_->Recording(0);
    EXPECT_TRUE(audiotest::AllZero(out, 0, out.size()));
}

TEST_F(FilePlayerTest, APlayerPastTheWatchLimitIsRefused) {
    std::vector<MTObjects::THolder<IFilePlayer>> players;
    for (int i = 0; i < 32; ++i) {
        players.push_back(FilePlayerImpl::Create(dir_.File("mono.wav"), -1, 0, false));
        ASSERT_TRUE(players.back()->Play(0)) << i;
    }
    auto extra = FilePlayerImpl::Create(dir_.File("mono.wav"), -1, 0, false);
    ASSERT_FALSE(extra.IsEmpty());
    EXPECT_FALSE(extra->Play(0));
    EXPECT_FALSE(Registered(extra));
    EXPECT_EQ(FilePlayerRegistry::Instance().PlayerCount(), 32);
    // Once one leaves, there is room again.
    players[0]->Stop();
    players[0]->Stop();
    EXPECT_TRUE(extra->Play(0));
}

// An idle phone must not wake for its tone players: the notification thread
// sleeps until a player registers, and lets go of a stopped one at once.
TEST_F(FilePlayerTest, TheNotificationThreadSleepsWhileNothingPlays) {
    constexpr const char* kThread = "FilePlayer";
    platform::SleepMs(50);  // the thread reaches its wait
    testsupport::ThreadCost before = testsupport::CostOf(kThread);
    platform::SleepMs(500);
    EXPECT_LE(testsupport::CostOf(kThread).wakeUps - before.wakeUps, 1u) << "woke with nothing playing";

    auto player = FilePlayerImpl::Create(dir_.File("mono.wav"), -1, 0, false);
    ASSERT_TRUE(player->Play(0));
    Pump(*playback_, player, 2100);  // refilled by the thread, which nothing polls now
    ASSERT_TRUE(player->Stop());
    ASSERT_TRUE(player->Stop());
    EXPECT_TRUE(audiotest::WaitUntil([&] { return player->RefCount() == 1; })) << "the thread still holds the player";
    platform::SleepMs(50);
    before = testsupport::CostOf(kThread);
    platform::SleepMs(500);
    EXPECT_LE(testsupport::CostOf(kThread).wakeUps - before.wakeUps, 1u) << "woke after the last player stopped";
}

// A device thread keeps the clock running while the caller plays and stops
// players: the caller's Stop and the thread's refills share each decoder.
TEST_F(FilePlayerTest, CallerStopsAndThreadRefillsNeverCollide) {
    playback_->SetRecording(false);
    std::jthread clock([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            playback_->AdvanceMs(5);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (int i = 0; i < 60; ++i) {
        auto player = FilePlayerImpl::Create(dir_.File(i % 2 ? "mono.wav" : "stereo.wav"), i % 3 - 1, i % 4 * 10, false);
        ASSERT_TRUE(player->Play(0));
        std::this_thread::sleep_for(std::chrono::microseconds(i * 137 % 3000));
        EXPECT_TRUE(player->Stop());
        if (i % 2) {
            EXPECT_TRUE(player->Stop());
        }
    }
    // Players stopped once leave on their own at their next notifications.
    EXPECT_TRUE(audiotest::WaitUntil([] { return FilePlayerRegistry::Instance().PlayerCount() == 0; }));
}

}  // namespace
