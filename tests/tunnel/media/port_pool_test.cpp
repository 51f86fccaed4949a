/*
 * Checks how the pool hands out RTP/RTCP pairs: allocate returns the even port of a free pair
 * within the range given, in turn, or 0 when every pair is marked. setUsed marks pairs, and resize
 * sets the pool's range, keeping only the marks still inside it.
 */
#include <gtest/gtest.h>

#include "tunnel/media/PortPool.h"

using tunnel::PortPool;

TEST(PortPool, HandsOutEvenPortsOfTheRangeInTurnAndWrapsWithoutTheLastOddPort) {
    PortPool pool;
    // Nothing is marked used here, so 250 calls step through every pair from 10000 to 10498 in
    // turn.
    for (int expected = 10000; expected <= 10498; expected += 2) ASSERT_EQ(pool.allocate(10000, 10500), expected);
    EXPECT_EQ(pool.allocate(10000, 10500), 10000);  // 10500 is never handed out
}

TEST(PortPool, SkipsUsedPairsAndReportsAFullPoolWithoutMovingOn) {
    PortPool pool;
    pool.resize(10000, 8);
    pool.setUsed(10000, true);
    pool.setUsed(10002, true);
    EXPECT_EQ(pool.allocate(10000, 10007), 10004);
    pool.setUsed(10004, true);
    pool.setUsed(10006, true);
    EXPECT_EQ(pool.allocate(10000, 10007), 0);
    pool.setUsed(10002, false);
    EXPECT_EQ(pool.allocate(10000, 10007), 10002);  // searched again from the start
    // allocate marks nothing itself, so the used pairs are 10000, 10004 and 10006.
    EXPECT_EQ(pool.usedPairs(), 3);
}

TEST(PortPool, IgnoresMarksOutsideItsPairs) {
    PortPool pool;
    pool.resize(10000, 4);
    // resize(10000, 4) holds only pairs 10000 and 10002, so an odd port, one below, one past the
    // end and one far off are all ignored.
    for (int port : {10001, 9998, 10004, 20000}) pool.setUsed(port, true);
    EXPECT_EQ(pool.usedPairs(), 0);
}

TEST(PortPool, RangeChanges) {
    struct Case {
        const char* name;
        int first, count;  // applied after 10000/8 with 10002 used
        int expectedFirstFree;
        int usedAfter;
    };
    const Case cases[] = {
        {"odd first port moves up one", 10001, 500, 10004, 1},  // 10002..10501, 10002 still used
        {"first port 0 ignored", 0, 8, 10000, 1},
        {"first port 65532 ignored", 65532, 2, 10000, 1},
        {"count below 2 ignored", 10000, 1, 10000, 1},
        {"marks outside the new range go", 10004, 8, 10004, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortPool pool;
        pool.resize(10000, 8);
        pool.setUsed(10002, true);
        pool.resize(c.first, c.count);
        EXPECT_EQ(pool.usedPairs(), c.usedAfter);
        const int free = pool.allocate(c.first, c.first + c.count - 1);
        EXPECT_EQ(free, c.expectedFirstFree);
    }
}
