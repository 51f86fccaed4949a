/*
 * Tests RTPPortPool, which hands out even RTP ports from a range. A cursor moves up two ports at a
 * time, wraps at the end, and skips pairs marked by SetInUse. Allocate takes the first and last
 * port, sets the range when it changes, and returns 0 when no pair is free. SetRange leaves the
 * previous range in place when given a bad one. A shrink keeps the marks of ports still inside the
 * range, and marks for ports outside it are ignored.
 */
#include <gtest/gtest.h>

#include "engine/media/RTPPortPool.h"

TEST(RTPPortPool, WalksUpTheRangeThenRunsOutThenReusesAFreedPair) {
    RTPPortPool pool;
    std::vector<int> got;
    for (int i = 0; i < 10; ++i) {
        // 42000..42019 holds twenty ports, so exactly ten even pairs: 42000, 42002, up to 42018.
        int port = pool.Allocate(42000, 42019);
        ASSERT_NE(port, 0);
        pool.SetInUse(port, 1);
        got.push_back(port);
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], 42000 + 2 * i);
    // All ten pairs are marked, so 0 signals that none is free.
    EXPECT_EQ(pool.Allocate(42000, 42019), 0);
    pool.SetInUse(42004, 0);
    // Freeing 42004 leaves it the only unmarked pair, so the search finds it after wrapping.
    EXPECT_EQ(pool.Allocate(42000, 42019), 42004);
}

// Allocate alone does not mark a pair, so the cursor keeps advancing. 42000..42005 holds three
// pairs, so the fourth request wraps back to 42000.
TEST(RTPPortPool, UnmarkedPairIsOfferedAgainOnlyAfterTheCursorWraps) {
    RTPPortPool pool;
    EXPECT_EQ(pool.Allocate(42000, 42005), 42000);  // not marked
    EXPECT_EQ(pool.Allocate(42000, 42005), 42002);
    EXPECT_EQ(pool.Allocate(42000, 42005), 42004);
    EXPECT_EQ(pool.Allocate(42000, 42005), 42000) << "wrap-around";
}

TEST(RTPPortPool, OddRangeStartsOnTheNextEvenPort) {
    RTPPortPool pool;
    // 42001 is odd, so the first port handed out rounds up to 42002, while Size still reports the
    // ten ports of 42001..42010.
    EXPECT_EQ(pool.Allocate(42001, 42010), 42002);
    EXPECT_EQ(pool.FirstPort(), 42002);
    EXPECT_EQ(pool.Size(), 10);
    EXPECT_EQ(pool.Allocate(42001, 42010), 42004) << "the same odd range is not re-initialised";
}

TEST(RTPPortPool, ShrinkingRangeKeepsMarksOfPortsStillInside) {
    RTPPortPool pool;
    for (int i = 0; i < 5; ++i) pool.SetInUse(pool.Allocate(42000, 42019), 1);  // 42000..42008 in use
    // Shrink to 42004-42013: 42004, 42006 and 42008 stay taken.
    EXPECT_EQ(pool.Allocate(42004, 42013), 42010);
    // In the shrunk range, 42010 and 42012 are the only unmarked even ports; once both are marked,
    // nothing is left.
    pool.SetInUse(42010, 1);
    EXPECT_EQ(pool.Allocate(42004, 42013), 42012);
    pool.SetInUse(42012, 1);
    EXPECT_EQ(pool.Allocate(42004, 42013), 0);
}

struct BadRange {
    int first;
    int count;
};
class RTPPortPoolBadRange : public ::testing::TestWithParam<BadRange> {};

TEST_P(RTPPortPoolBadRange, ChangesNothing) {
    RTPPortPool pool;
    pool.SetRange(42000, 20);
    // Every bad pair in the table must leave the earlier 42000/20 range untouched. The table
    // covers counts of 1 and 0, a first port of 0 or below, and starts near the top of the port
    // space.
    pool.SetRange(GetParam().first, GetParam().count);
    EXPECT_EQ(pool.FirstPort(), 42000);
    EXPECT_EQ(pool.Size(), 20);
}

INSTANTIATE_TEST_SUITE_P(Table, RTPPortPoolBadRange,
                         ::testing::Values(BadRange{42000, 1}, BadRange{42000, 0}, BadRange{0, 20},
                                           BadRange{65532, 2}, BadRange{65534, 2}, BadRange{-2, 20}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so a
                             // negative first port is printed as 0. The index keeps {0,20} and
                             // {-2,20} from getting the same name.
                             return "first" + std::to_string(info.param.first < 0 ? 0 : info.param.first) + "count" +
                                    std::to_string(info.param.count) + "_" + std::to_string(info.index);
                         });

TEST(RTPPortPool, EmptyOrReversedRangeGivesNothing) {
    RTPPortPool pool;
    pool.SetRange(42000, 20);
    // First equal to last gives no pair, and a reversed range gives none either.
    EXPECT_EQ(pool.Allocate(42010, 42010), 0);
    EXPECT_EQ(pool.Allocate(42019, 42000), 0);
}

TEST(RTPPortPool, OutsidePortsAreIgnoredBySetInUse) {
    RTPPortPool pool;
    pool.SetRange(42000, 4);
    // 41998 is below 42000..42003 and 42004 is above it, so neither call marks anything and 42000
    // is still offered.
    pool.SetInUse(41998, 1);
    pool.SetInUse(42004, 1);
    EXPECT_EQ(pool.Allocate(42000, 42003), 42000);
}
