/*
 * Tests the IBizCallFactory singleton and the LineSettings defaults. One test calls Instance from
 * 16 threads at once and expects a single non-null factory. Another stores a TestGlobals through
 * SetGlobals, reads it back, and checks that the created and alive counters change by the amounts
 * the On... calls imply. It then clears the globals slot with an empty holder. The last test pins
 * the LineSettings defaults and checks that a copy keeps the codec list.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/mtobjects/LineSettings.h"

using MTObjects::THolder;

namespace {
// Fixed answers; only getFirstRtpPort is read back here.
struct TestGlobals : IGlobals {
    bool IsValidImpl() const override { return true; }
    std::string getStunServer() override { return "stun.test"; }
    int getSipPort() override { return 5070; }
    int getFirstRtpPort() override { return 43000; }
    int getLastRtpPort() override { return 43009; }
};
}  // namespace

TEST(IBizCallFactory, FirstUseFromManyThreadsGivesOneFactory) {
    std::vector<std::thread> threads;
    std::vector<IBizCallFactory*> seen(16);
    // Each thread writes only its own element, and i is captured by value so each thread keeps its
    // index.
    for (int i = 0; i < 16; ++i) threads.emplace_back([&, i] { seen[i] = IBizCallFactory::Instance().Get(); });
    for (auto& t : threads) t.join();
    // The set merges equal pointers, so size 1 means every thread saw the same factory.
    std::set<IBizCallFactory*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_NE(*distinct.begin(), nullptr);
}

TEST(IBizCallFactory, GlobalsSlotAndCounters) {
    auto factory = IBizCallFactory::Instance();
    ASSERT_FALSE(factory.IsEmpty());
    factory->SetGlobals(THolder<IGlobals>(new TestGlobals));
    EXPECT_EQ(factory->GetGlobals()->getFirstRtpPort(), 43000);

    // The factory is shared across tests, so only the differences between the two snapshots are
    // checked.
    FactoryStatistics before = factory->GetStatistics();
    factory->OnLineCreated();
    factory->OnLineCreated();
    factory->OnLineDestroyed();
    factory->OnCallCreated();
    factory->OnRegistrationCreated();
    factory->OnRegistrationDestroyed();
    FactoryStatistics after = factory->GetStatistics();
    EXPECT_EQ(after.linesCreated - before.linesCreated, 2);
    // Two lines created and one destroyed give +2 created and +1 alive.
    EXPECT_EQ(after.linesAlive - before.linesAlive, 1);
    EXPECT_EQ(after.callsCreated - before.callsCreated, 1);
    EXPECT_EQ(after.callsAlive - before.callsAlive, 1);
    EXPECT_EQ(after.registrationsCreated - before.registrationsCreated, 1);
    // A registration created and then destroyed cancels out in the alive count.
    EXPECT_EQ(after.registrationsAlive - before.registrationsAlive, 0);
    // Clears the globals slot with an empty holder.
    factory->SetGlobals(THolder<IGlobals>());
}

TEST(LineSettings, DefaultsAndCopies) {
    LineSettings s;
    EXPECT_EQ(s.userAgent, "Test Phone");
    EXPECT_TRUE(s.useLocalIP_);
    EXPECT_EQ(s.maxRegistrationTime_, 3600);
    EXPECT_EQ(s.maxRegistrationRetryTime_, 1800);
    EXPECT_FALSE(s.authByPassword_);
    EXPECT_EQ(s.dtmfType_, 4);
    EXPECT_EQ(s.dtmfPayload_, 101);
    EXPECT_TRUE(s.displayName_.empty() && s.user_.empty() && s.authUser_.empty() && s.authPassword_.empty() &&
                s.domain_.empty() && s.proxyAddr_.empty() && s.stunAddr_.empty());
    EXPECT_TRUE(s.codecs.empty());
    s.codecs = {"PCMU", "GSM"};
    // The copy must carry the codec list set just above.
    LineSettings copy = s;
    EXPECT_EQ(copy.codecs, s.codecs);
}
