#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tunnel/bridge/PendingRegistrations.h"

using namespace tunnel;
using namespace std::chrono_literals;

namespace {

using Clock = PendingRegistrations::Clock;

PendingRegistrations::Registration Asking(const std::string& contact, size_t padding = 0) {
    PendingRegistrations::Registration registration;
    registration.asked.bindings.push_back({contact + std::string(padding, 'x'), contact, 600});
    registration.office = PeerLinkHolder(new PeerLink("Office", 7));
    registration.address = "10.0.0.1";
    return registration;
}

std::string Key(int n) {
    return PendingRegistrations::keyOf("reg-" + std::to_string(n), 1,
                                       "SIP/2.0/UDP 10.0.0.1:40001;branch=z9hG4bK-tunneltid-" + std::to_string(n));
}

}  // namespace

// The answer finds its REGISTER by Call-ID, CSeq and the Via toward the
// tunnel as the registrar echoes it: the tunnel's address and the branch.
// Another tunnel (another office), another Call-ID or CSeq, or another
// branch is another REGISTER.
TEST(PendingRegistrations, AnAnswerIsTheRegistersOnlyWithItsCallIdCSeqTunnelAndBranch) {
    const std::string via = "SIP/2.0/UDP 10.0.0.1:40001;branch=z9hG4bK-tunneltid-abc";
    const std::string key = PendingRegistrations::keyOf("reg-1", 2, via);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(PendingRegistrations::keyOf(
                  "reg-1", 2, "SIP/2.0/UDP  10.0.0.1:40001 ;received=10.9.9.9;BRANCH=z9hG4bK-tunneltid-abc"),
              key);
    EXPECT_NE(PendingRegistrations::keyOf("reg-2", 2, via), key);
    EXPECT_NE(PendingRegistrations::keyOf("reg-1", 3, via), key);
    EXPECT_NE(PendingRegistrations::keyOf("reg-1", 2, "SIP/2.0/UDP 10.0.0.2:40001;branch=z9hG4bK-tunneltid-abc"), key);
    EXPECT_NE(PendingRegistrations::keyOf("reg-1", 2, "SIP/2.0/UDP 10.0.0.1:40002;branch=z9hG4bK-tunneltid-abc"), key);
    EXPECT_NE(PendingRegistrations::keyOf("reg-1", 2, "SIP/2.0/UDP 10.0.0.1:40001;branch=z9hG4bK-tunneltid-abd"), key);
    EXPECT_EQ(PendingRegistrations::keyOf("reg-1", 2, "SIP/2.0/UDP 10.0.0.1:40001"), "");
    EXPECT_EQ(PendingRegistrations::keyOf("reg-1", 2, ""), "");

    PendingRegistrations pending;
    const auto now = Clock::now();
    pending.remember(key, Asking("sip:alice@10.1.1.1"), now);
    pending.remember(key, Asking("sip:alice@10.1.1.1"), now + 500ms);  // sent again
    EXPECT_EQ(pending.size(), 1u);
    EXPECT_FALSE(pending.take(PendingRegistrations::keyOf("reg-1", 3, via), now + 1s));
    auto taken = pending.take(key, now + 1s);
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->asked.bindings.size(), 1u);
    EXPECT_EQ(taken->asked.bindings.front().binding, "sip:alice@10.1.1.1");
    EXPECT_EQ(taken->address, "10.0.0.1");
    EXPECT_FALSE(pending.take(key, now + 1s)) << "a final answer ends the wait once";
    EXPECT_EQ(pending.takeForgotten(), 0u);
}

// A flood of REGISTERs that are never answered: what waits stays within its
// room in entries and in bytes, the newest kept, and nothing waits longer
// than a transaction can last.
TEST(PendingRegistrations, WhatWaitsForAnswersIsBounded) {
    const auto now = Clock::now();
    {
        PendingRegistrations pending(100);
        for (int n = 0; n < 100000; ++n) pending.remember(Key(n), Asking("sip:u@h"), now);
        EXPECT_EQ(pending.size(), 100u);
        EXPECT_EQ(pending.takeForgotten(), 100000u - 100u);
        EXPECT_FALSE(pending.take(Key(99899), now));
        EXPECT_TRUE(pending.take(Key(99900), now));
        EXPECT_TRUE(pending.take(Key(99999), now));
    }
    {
        // Large contacts fill the bytes first.
        PendingRegistrations pending(4096, 64 * 1024);
        for (int n = 0; n < 1000; ++n) pending.remember(Key(n), Asking("sip:u@h", 8000), now);
        EXPECT_LE(pending.size(), 8u);
        EXPECT_GE(pending.size(), 4u);
        EXPECT_TRUE(pending.take(Key(999), now));
        // One larger than all the room is not kept at all.
        pending.remember(Key(5000), Asking("sip:u@h", 100 * 1024), now);
        EXPECT_FALSE(pending.take(Key(5000), now));
    }
    {
        PendingRegistrations pending;
        pending.remember(Key(1), Asking("sip:u@h"), now);
        pending.remember(Key(2), Asking("sip:u@h"), now + 30s);
        pending.takeForgotten();
        EXPECT_FALSE(pending.take(Key(1), now + PendingRegistrations::kLongestWait + 1s));
        EXPECT_TRUE(pending.take(Key(2), now + PendingRegistrations::kLongestWait + 1s));
        EXPECT_EQ(pending.takeForgotten(), 1u);
        EXPECT_EQ(pending.size(), 0u);
    }
}
