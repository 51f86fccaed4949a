/*
 * Runs the media threads with real loopback UDP sockets. RTPSender's shared timer ticks registered
 * calls with elapsed media time, RTPReceiver's RTP and RTCP readers pass each datagram to the call
 * that owns the socket, and RTPEngine::Stop closes and releases whatever is still registered.
 * FakeCall implements IRTPCall: it records ticks and datagrams under one mutex, because engine
 * threads write them while the test reads copies, and it returns wantedMs as its next delay. Each
 * test starts the threads, adds calls, waits for visible effects, and removes calls before
 * stopping. RefCount checks show that the engine keeps no reference, and ThreadCosts counters show
 * that idle threads sleep.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/RTPEngine.h"
#include "engine/media/RTPReceiver.h"
#include "engine/media/RTPSender.h"
#include "platform/MonotonicClock.h"
#include "tests/support/ThreadCosts.h"
#include "platform/UdpSocket.h"

using MTObjects::THolder;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A call with real loopback sockets that records what the engine tells it.
class FakeCall : public IRTPCall {
public:
    // Port 0 lets the system pick a free port, so any number of FakeCalls can exist side by side.
    FakeCall() {
        rtp.Open(0, kLoopback);
        rtcp.Open(0, kLoopback);
    }
    bool IsValidImpl() const override { return true; }
    int GetRTPSocket() override { return rtp.Fd(); }
    int GetRTCPSocket() override { return rtcp.Fd(); }
    // Runs on the sender's timer thread. The return value is how many milliseconds until this
    // call's next packet is due, and the timer schedules its next tick from that.
    uint32_t OnSendTick(uint32_t elapsed) override {
        std::lock_guard guard(lock);
        ticks.push_back(elapsed);
        return wantedMs;
    }
    // Kind 0 selects the RTP socket and any other kind the RTCP socket. The loop reads until
    // ReceiveFrom returns a negative value, so one wake-up can deliver several datagrams.
    void OnReceive(int kind) override {
        platform::UdpSocket& socket = kind == 0 ? rtp : rtcp;
        char buffer[64];
        platform::Ipv4Endpoint from;
        long n;
        while ((n = socket.ReceiveFrom(buffer, sizeof buffer, from)) >= 0) {
            std::lock_guard guard(lock);
            received.emplace_back(kind, std::string(buffer, static_cast<size_t>(n)));
        }
    }
    // The engine scales elapsed time by this factor; ClockFactorScalesMediaTime relies on 2.0
    // doubling the ticks.
    double GetClockFactor() override { return factor; }
    // Counted rather than acted on, so the stop test can check that each call was closed exactly
    // once.
    void CloseMedia() override { ++closed; }

    // Returns copies, so the caller can inspect them without holding the lock while engine threads
    // keep appending.
    std::vector<uint32_t> Ticks() {
        std::lock_guard guard(lock);
        return ticks;
    }
    std::vector<std::pair<int, std::string>> Received() {
        std::lock_guard guard(lock);
        return received;
    }

    platform::UdpSocket rtp, rtcp;
    double factor = 1.0;
    // Atomic because the timer thread reads it in OnSendTick while a test may set it.
    std::atomic<uint32_t> wantedMs{5};
    std::atomic<int> closed{0};
    std::mutex lock;
    std::vector<uint32_t> ticks;
    std::vector<std::pair<int, std::string>> received;
};

// Polls every 5 ms for up to ms milliseconds and checks once more after the last sleep, so a
// condition reached at the very end still counts; returns false on timeout.
template <class Pred>
bool WaitFor(Pred pred, int ms = 3000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (pred()) return true;
        platform::SleepMs(5);
    }
    return pred();
}

// Gives the engine an IRTPCall holder for the same FakeCall object, so later add and remove calls
// refer to one registration.
THolder<IRTPCall> AsCall(const THolder<FakeCall>& call) { return THolder<IRTPCall>(call.Get()); }

using testsupport::CostOf;
using testsupport::CostsOf;

// Names as CostsOf looks them up; the results come back in this order, and the loops index both by
// position.
const std::vector<std::string> kEngineThreads{"RTP reader", "RTCP reader", "media timer"};

}  // namespace

TEST(RTPSender, TicksEvery5msWithMonotonicElapsedTimeAndRestartsFromZero) {
    RTPSender sender;
    ASSERT_TRUE(sender.StartThread());
    THolder<FakeCall> call(new FakeCall);
    ASSERT_TRUE(sender.AddCall(AsCall(call)));
    // A second add of the same call succeeds, but CallCount stays at 1.
    ASSERT_TRUE(sender.AddCall(AsCall(call))) << "a second add keeps the one timer";
    EXPECT_EQ(sender.CallCount(), 1u);
    ASSERT_TRUE(WaitFor([&] { return call->Ticks().size() >= 20; }));
    sender.RemoveCall(AsCall(call));

    auto ticks = call->Ticks();
    // Each recorded elapsed time must be at least the one before it.
    for (size_t i = 1; i < ticks.size(); ++i) ASSERT_GE(ticks[i], ticks[i - 1]) << "elapsed time never goes back";
    // Bounds leave room for a loaded machine; the order of magnitude is the point.
    EXPECT_LT(ticks.front(), 50u);
    EXPECT_GE(ticks.back(), 60u) << "20 ticks of 5 ms";

    platform::SleepMs(20);  // a tick already taken by the timer thread may still arrive
    size_t before = call->Ticks().size();
    // After removal, a new add starts a fresh timer. Its first tick, at index before, must be
    // small again and below the last tick of the earlier run.
    ASSERT_TRUE(sender.AddCall(AsCall(call)));
    ASSERT_TRUE(WaitFor([&] { return call->Ticks().size() > before; }));
    EXPECT_LT(call->Ticks()[before], 50u) << "a restarted timer counts from zero again";
    EXPECT_LT(call->Ticks()[before], ticks.back());
    sender.RemoveCall(AsCall(call));
    sender.StopThread();
}

// One timer serves every call, armed for the earliest packet due: a call is
// ticked when it said its next packet is due, never before, and not every
// few milliseconds in between.
TEST(RTPSender, TicksEachCallWhenItsNextPacketIsDueAndNotBefore) {
    RTPSender sender;
    ASSERT_TRUE(sender.StartThread());
    // Three calls whose packets are due every 7, 20 and 33 ms.
    const std::vector<uint32_t> wanted{7, 20, 33};
    std::vector<THolder<FakeCall>> calls;
    for (uint32_t ms : wanted) {
        calls.emplace_back(new FakeCall);
        calls.back()->wantedMs = ms;
        ASSERT_TRUE(sender.AddCall(AsCall(calls.back())));
    }
    // Twelve ticks of the 33 ms call take about 400 ms, which gives the faster calls many more
    // ticks to check.
    ASSERT_TRUE(WaitFor([&] { return calls.back()->Ticks().size() >= 12; }));
    for (auto& c : calls) sender.RemoveCall(AsCall(c));
    sender.StopThread();
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::vector<uint32_t> ticks = calls[i]->Ticks();
        ASSERT_GE(ticks.size(), 2u);
        // Consecutive ticks of a call must be at least that call's interval apart.
        for (size_t k = 1; k < ticks.size(); ++k)
            EXPECT_GE(ticks[k] - ticks[k - 1], wanted[i]) << "tick " << k << " of the call that wants " << wanted[i] << " ms";
        // By elapsed time t, a call may have at most t / interval + 2 ticks; at 400 ms the 7 ms
        // call may have at most 59.
        EXPECT_LE(ticks.size(), ticks.back() / wanted[i] + 2) << "ticked more often than its packets are due";
    }
}

TEST(RTPSender, ClockFactorScalesMediaTime) {
    RTPSender sender;
    // Return values are not checked here; the assertion on Ticks catches a sender that never ran.
    sender.StartThread();
    THolder<FakeCall> call(new FakeCall);
    call->factor = 2.0;
    sender.AddCall(AsCall(call));
    platform::SleepMs(100);
    sender.RemoveCall(AsCall(call));
    sender.StopThread();
    ASSERT_FALSE(call->Ticks().empty());
    // With factor 2.0, about 100 ms of wall time should report near 200 ms, and 150 leaves room
    // for start-up delay.
    EXPECT_GE(call->Ticks().back(), 150u);
}

// One wait of the old design held 64 objects; the 65th call and later ones
// were refused (timers) or never read (sockets). Every call must be served.
constexpr int kManyCalls = 70;

TEST(RTPSender, EveryOneOfManyCallsIsTicked) {
    RTPSender sender;
    ASSERT_TRUE(sender.StartThread());
    std::vector<THolder<FakeCall>> calls;
    for (int i = 0; i < kManyCalls; ++i) {
        calls.emplace_back(new FakeCall);
        ASSERT_TRUE(sender.AddCall(AsCall(calls.back()))) << "call " << i;
    }
    EXPECT_EQ(sender.CallCount(), static_cast<size_t>(kManyCalls));
    // An empty holder is refused and leaves the count at kManyCalls.
    EXPECT_FALSE(sender.AddCall(THolder<IRTPCall>())) << "an empty call is refused";
    EXPECT_TRUE(WaitFor([&] {
        return std::all_of(calls.begin(), calls.end(), [](auto& c) { return c->Ticks().size() >= 3; });
    }));
    for (auto& c : calls) sender.RemoveCall(AsCall(c));
    sender.StopThread();
    EXPECT_EQ(sender.CallCount(), 0u);
    // After removal, only the test's own holder still references the last call.
    EXPECT_EQ(calls[kManyCalls - 1]->RefCount(), 1) << "the engine keeps no reference";
}

TEST(RTPReceiver, LoopbackDatagramsReachTheCallThatOwnsTheSocket) {
    RTPReceiver receiver;
    ASSERT_TRUE(receiver.StartThreads());
    THolder<FakeCall> a(new FakeCall), b(new FakeCall);
    ASSERT_TRUE(receiver.AddCall(AsCall(a)));
    ASSERT_TRUE(receiver.AddCall(AsCall(b)));
    // Adding a again does not register its sockets twice, so two calls give two RTP sockets.
    ASSERT_TRUE(receiver.AddCall(AsCall(a)));
    EXPECT_EQ(receiver.RtpSocketCount(), 2u) << "each socket once";

    platform::UdpSocket peer;
    ASSERT_TRUE(peer.Open(0, kLoopback));
    // Each datagram goes to one socket's port, and the kind recorded by OnReceive shows which
    // socket read it.
    peer.SendTo("to-a-rtp", 8, {kLoopback, a->rtp.LocalPort()});
    peer.SendTo("to-b-rtcp", 9, {kLoopback, b->rtcp.LocalPort()});
    peer.SendTo("to-b-rtp", 8, {kLoopback, b->rtp.LocalPort()});

    ASSERT_TRUE(WaitFor([&] { return a->Received().size() == 1 && b->Received().size() == 2; }));
    EXPECT_EQ(a->Received()[0], std::make_pair(0, std::string("to-a-rtp")));
    auto bGot = b->Received();
    // Separate threads read RTP and RTCP, so the order of b's two datagrams is not fixed; find is
    // used instead of indexing.
    EXPECT_NE(std::find(bGot.begin(), bGot.end(), std::make_pair(1, std::string("to-b-rtcp"))), bGot.end());
    EXPECT_NE(std::find(bGot.begin(), bGot.end(), std::make_pair(0, std::string("to-b-rtp"))), bGot.end());

    receiver.RemoveCall(AsCall(a));
    // a is unregistered, so this datagram must stay unread through the 60 ms wait.
    peer.SendTo("late", 4, {kLoopback, a->rtp.LocalPort()});
    platform::SleepMs(60);
    EXPECT_EQ(a->Received().size(), 1u) << "an unregistered call hears nothing";
    receiver.RemoveCall(AsCall(b));
    EXPECT_EQ(receiver.RtpSocketCount(), 0u);
    // Removal released the receiver's reference to a.
    EXPECT_EQ(a->RefCount(), 1);
    receiver.StopThreads();
}

TEST(RTPReceiver, EveryOneOfManyCallsIsRead) {
    RTPReceiver receiver;
    ASSERT_TRUE(receiver.StartThreads());
    std::vector<THolder<FakeCall>> calls;
    for (int i = 0; i < kManyCalls; ++i) {
        calls.emplace_back(new FakeCall);
        ASSERT_TRUE(receiver.AddCall(AsCall(calls.back()))) << "call " << i;
    }
    // Every one of the 70 calls has both of its sockets registered.
    EXPECT_EQ(receiver.RtpSocketCount(), static_cast<size_t>(kManyCalls));
    EXPECT_EQ(receiver.RtcpSocketCount(), static_cast<size_t>(kManyCalls));
    platform::UdpSocket peer;
    ASSERT_TRUE(peer.Open(0, kLoopback));
    for (auto& c : calls) {
        peer.SendTo("rtp", 3, {kLoopback, c->rtp.LocalPort()});
        peer.SendTo("rtcp", 4, {kLoopback, c->rtcp.LocalPort()});
    }
    EXPECT_TRUE(WaitFor([&] {
        return std::all_of(calls.begin(), calls.end(), [](auto& c) { return c->Received().size() == 2; });
    }));
    for (auto& c : calls) receiver.RemoveCall(AsCall(c));
    receiver.StopThreads();
    EXPECT_EQ(receiver.RtpSocketCount(), 0u);
}

// No threads are started here; closing only the RTCP socket is enough for the call to be refused.
TEST(RTPReceiver, ACallWithoutOpenSocketsIsRefusedAndKeptNowhere) {
    RTPReceiver receiver;
    THolder<FakeCall> closed(new FakeCall);
    closed->rtcp.Close();
    EXPECT_FALSE(receiver.AddCall(AsCall(closed)));
    EXPECT_FALSE(receiver.AddCall(THolder<IRTPCall>()));
    EXPECT_EQ(receiver.RtpSocketCount(), 0u);
    EXPECT_EQ(closed->RefCount(), 1) << "a refused call keeps no reference from the engine";
}

TEST(RTPEngineThreads, StopIsPromptWithNothingRegistered) {
    RTPReceiver receiver;
    RTPSender sender;
    ASSERT_TRUE(receiver.StartThreads());
    ASSERT_TRUE(sender.StartThread());
    platform::SleepMs(20);
    // Measured after both threads have had time to reach their waits; the bound covers both stop
    // calls together.
    uint64_t start = platform::MonotonicMs();
    receiver.StopThreads();
    sender.StopThread();
    // The idle RTCP reader sleeps a second per pass; stopping must not wait it out.
    EXPECT_LT(platform::MonotonicMs() - start, 500u);
}

TEST(RTPEngineThreads, SleepWithoutCallsAndWakeForTheFirstOne) {
    RTPReceiver receiver;
    RTPSender sender;
    ASSERT_TRUE(receiver.StartThreads());
    ASSERT_TRUE(sender.StartThread());
    platform::SleepMs(50);  // each thread reaches its wait
    auto before = CostsOf(kEngineThreads);
    platform::SleepMs(500);
    auto after = CostsOf(kEngineThreads);
    // Each of the three threads may wake at most once in 500 ms while nothing is registered.
    for (size_t i = 0; i < kEngineThreads.size(); ++i)
        EXPECT_LE(after[i].wakeUps - before[i].wakeUps, 1u) << kEngineThreads[i] << " woke with nothing to do";

    // Nothing polls any more, so a new call must wake the threads itself.
    THolder<FakeCall> call(new FakeCall);
    // The add must itself wake the sleeping threads; only then can both datagrams and at least one
    // tick arrive.
    ASSERT_TRUE(receiver.AddCall(AsCall(call)));
    ASSERT_TRUE(sender.AddCall(AsCall(call)));
    platform::UdpSocket peer;
    ASSERT_TRUE(peer.Open(0, kLoopback));
    peer.SendTo("rtp", 3, {kLoopback, call->rtp.LocalPort()});
    peer.SendTo("rtcp", 4, {kLoopback, call->rtcp.LocalPort()});
    EXPECT_TRUE(WaitFor([&] { return call->Received().size() == 2 && !call->Ticks().empty(); }));
    sender.RemoveCall(AsCall(call));
    receiver.RemoveCall(AsCall(call));
    sender.StopThread();
    receiver.StopThreads();
}

TEST(RTPReceiver, SilentSocketsKeepTheReadersAsleep) {
    RTPReceiver receiver;
    ASSERT_TRUE(receiver.StartThreads());
    THolder<FakeCall> quiet(new FakeCall);
    ASSERT_TRUE(receiver.AddCall(AsCall(quiet)));
    platform::SleepMs(50);
    const std::vector<std::string> readers{"RTP reader", "RTCP reader"};
    // One registered call whose sockets receive nothing must not make the readers wake more than
    // once in 500 ms.
    auto before = CostsOf(readers);
    platform::SleepMs(500);
    auto after = CostsOf(readers);
    for (size_t i = 0; i < readers.size(); ++i)
        EXPECT_LE(after[i].wakeUps - before[i].wakeUps, 1u) << readers[i] << " woke while no datagram came";
    receiver.RemoveCall(AsCall(quiet));
    receiver.StopThreads();
}

TEST(RTPReceiver, ASocketClosedWhileRegisteredNeitherSpinsNorStopsOthers) {
    RTPReceiver receiver;
    ASSERT_TRUE(receiver.StartThreads());
    THolder<FakeCall> closed(new FakeCall), live(new FakeCall);
    ASSERT_TRUE(receiver.AddCall(AsCall(closed)));
    ASSERT_TRUE(receiver.AddCall(AsCall(live)));
    closed->rtp.Close();  // out of order: the call is still registered
    // A change of the set makes the reader take it again, closed number included.
    receiver.RemoveCall(AsCall(live));
    ASSERT_TRUE(receiver.AddCall(AsCall(live)));
    platform::SleepMs(50);
    // runNs is in nanoseconds; the bound of 100'000'000 is 100 ms of run time out of the 500 ms
    // window.
    const uint64_t ranBefore = CostOf("RTP reader").runNs;
    platform::SleepMs(500);
    // A reader stuck on the dead socket would run the whole half second.
    EXPECT_LT(CostOf("RTP reader").runNs - ranBefore, 100'000'000u);

    platform::UdpSocket peer;
    ASSERT_TRUE(peer.Open(0, kLoopback));
    // The live call's socket still delivers while a closed socket sits in the same set.
    peer.SendTo("still", 5, {kLoopback, live->rtp.LocalPort()});
    EXPECT_TRUE(WaitFor([&] { return live->Received().size() == 1; }));
    receiver.RemoveCall(AsCall(live));
    receiver.StopThreads();
}

// A call whose signalling never ended (its BYE unanswered at exit) must not
// keep its media past the engine: stopping closes it and lets go of it.
TEST(RTPEngineThreads, StopClosesAndReleasesEveryCallStillRegistered) {
    // Uses the instances started by RTPEngine::Start, not objects built inside the test.
    ASSERT_TRUE(RTPEngine::Start());
    THolder<FakeCall> receiving(new FakeCall);
    THolder<FakeCall> both(new FakeCall);
    ASSERT_TRUE(RTPReceiver::Instance().AddCall(AsCall(receiving)));
    ASSERT_TRUE(RTPReceiver::Instance().AddCall(AsCall(both)));
    ASSERT_TRUE(RTPSender::Instance().AddCall(AsCall(both)));
    // Stop closes each call once, including one registered with both the receiver and the sender.
    EXPECT_TRUE(RTPEngine::Stop());
    for (FakeCall* call : {receiving.Get(), both.Get()}) {
        EXPECT_EQ(call->closed.load(), 1);
        EXPECT_EQ(call->RefCount(), 1) << "the engine still holds the call";
    }
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), 0u);
    EXPECT_EQ(RTPReceiver::Instance().RtcpSocketCount(), 0u);
    EXPECT_EQ(RTPSender::Instance().CallCount(), 0u);
}
