// When the media timer asks for real-time priority and when it gives it back:
// wake-ups are fed as (time, calls ticked, calls ticked late) and the changes
// asked for are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/media/MediaTimerPriority.h"

namespace {

using Change = MediaTimerPriority::Change;
constexpr uint64_t kMs = 1000;
constexpr uint64_t kTick = 20 * kMs;

struct Wakes {
    MediaTimerPriority priority;
    uint64_t now = 1'000'000;
    int raises = 0;
    int lowers = 0;
    uint64_t raisedAtUs = 0;
    // Wakes `count` times `step` apart, ticking one call each time; every
    // `lateEvery`-th wake-up came late and ticked `lateTicks` calls late.
    void Wake(int count, int lateEvery = 0, uint64_t step = kTick, int lateTicks = 1) {
        for (int i = 1; i <= count; ++i) {
            now += step;
            const bool late = lateEvery > 0 && i % lateEvery == 0;
            switch (priority.OnWake(now, late ? lateTicks : 1, late ? lateTicks : 0)) {
            case Change::Raise:
                ++raises;
                raisedAtUs = now;
                break;
            case Change::Lower:
                ++lowers;
                break;
            case Change::None:
                break;
            }
        }
    }
};

struct LateCase {
    std::string name;
    int wakes;
    int lateEvery;
    uint64_t step;
    int lateTicks;
    bool raised;
};

class Lateness : public ::testing::TestWithParam<LateCase> {};

TEST_P(Lateness, RaisesTheTimerOnlyWhenItComesLateOftenEnough) {
    Wakes run;
    run.Wake(GetParam().wakes, GetParam().lateEvery, GetParam().step, GetParam().lateTicks);
    EXPECT_EQ(run.raises, GetParam().raised ? 1 : 0);
    EXPECT_EQ(run.priority.Realtime(), GetParam().raised);
}

INSTANTIATE_TEST_SUITE_P(
    MediaTimerPriority, Lateness,
    ::testing::Values(
        // On time, or a hair late (what the machine's timer costs anyway).
        LateCase{"OnTime", 3000, 0, kTick, 1, false},
        // The whole machine paused once: every thread was late then.
        LateCase{"OneStall", 500, 400, kTick, 1, false},
        // Two in a window are not yet a pattern.
        LateCase{"TwoInAWindow", 499, 200, kTick, 1, false},
        // Late once a minute: each window sees at most one.
        LateCase{"RarelyLate", 20000, 3000, kTick, 1, false},
        // One call on a busy machine: every tenth packet late.
        LateCase{"OftenLate", 100, 10, kTick, 1, true},
        // Late once in 150 wake-ups: enough to move the 99th percentile.
        LateCase{"OnceIn150", 500, 150, kTick, 1, true},
        // Sixty calls: thousands of wake-ups a second, late once in 1,000.
        LateCase{"ManyCallsRarelyLate", 30000, 1000, kTick / 60, 1, false},
        // Sixty calls and the whole machine paused once: every call was late then.
        LateCase{"ManyCallsOneStall", 6000, 5000, kTick / 60, 60, false},
        // Sixty calls, late once in 50.
        LateCase{"ManyCallsOftenLate", 3000, 50, kTick / 60, 1, true},
        // Sixty calls: a wake-up in 300 comes 3 ms late, and the nine calls
        // that fell due meanwhile are all ticked late.
        LateCase{"ManyCallsSeveralLateAtOnce", 3000, 300, kTick / 60, 9, true}),
    [](const auto& info) { return info.param.name; });

TEST(MediaTimerPriority, StaysRaisedWhileLateThenGoesBackDownAfterAPunctualSpell) {
    Wakes run;
    run.Wake(100, 10);
    ASSERT_EQ(run.raises, 1);
    // Raised, a late wake-up now and then (a machine that stays busy) keeps it up.
    const int holdTicks = static_cast<int>(MediaTimerPriority::kHoldUs / kTick);
    run.Wake(4 * holdTicks, holdTicks / 2);
    EXPECT_EQ(run.lowers, 0);
    EXPECT_TRUE(run.priority.Realtime());
    // Punctual for the hold: back to normal priority, once.
    run.Wake(holdTicks + 1);
    EXPECT_EQ(run.lowers, 1);
    EXPECT_FALSE(run.priority.Realtime());
    run.Wake(holdTicks);
    EXPECT_EQ(run.lowers, 1);
    // And raised again as soon as the machine makes it late again.
    run.Wake(30, 10);
    EXPECT_EQ(run.raises, 2);
}

TEST(MediaTimerPriority, ARefusalAndAThreadStartedRealTimeAreLeftAsTheyAre) {
    Wakes refused;
    refused.Wake(100, 10);
    ASSERT_EQ(refused.raises, 1);
    refused.priority.Refused();
    refused.Wake(1000, 2);
    EXPECT_EQ(refused.raises, 1) << "asked again after a refusal";
    EXPECT_FALSE(refused.priority.Realtime());

    Wakes started;
    started.priority.AlreadyRealtime();
    started.Wake(static_cast<int>(2 * MediaTimerPriority::kHoldUs / kTick));
    EXPECT_EQ(started.lowers, 0) << "a thread its process started real-time was lowered";
    EXPECT_TRUE(started.priority.Realtime());
}

}  // namespace
