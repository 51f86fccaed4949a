// Calls' media driven by the RTP engine's own threads: more calls in one
// process than a single wait of 64 objects could serve (the reader sets and
// the media timers once stopped there) must each carry audio both ways, and
// the media timer ticks a call once per packet it sends, and takes a
// real-time priority, where the system grants one, once it comes late.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CallMediaTestSupport.h"
#include "platform/Thread.h"
#include "support/CpuHogs.h"

using calltest::CountingTap;
using calltest::FakeCall;
using MTObjects::THolder;

namespace {

struct CallPair {
    explicit CallPair(platform::INetworkInfo& network) : a(network), b(network) {
        a.media->SetAudioTap(THolder<IAudioTap>(tapA.Get()));
        b.media->SetAudioTap(THolder<IAudioTap>(tapB.Get()));
    }
    FakeCall a, b;
    THolder<CountingTap> tapA{new CountingTap};
    THolder<CountingTap> tapB{new CountingTap};
};

}  // namespace

TEST(ManyCalls, SeventyCallsEachCarryAudioBothWays) {
    constexpr int kCalls = 70;
    constexpr int kSamples = 10 * 160;  // ten packets each way
    calltest::UseFreePortRange(4 * kCalls);
    calltest::EngineThreads engine;
    calltest::LoopbackNetwork network;
    std::vector<std::unique_ptr<CallPair>> calls;
    for (int i = 0; i < kCalls; ++i) {
        auto& pair = calls.emplace_back(std::make_unique<CallPair>(network));
        pair->a.SetCodecs({"PCMU"});
        ASSERT_TRUE(pair->a.media->OpenMediaOffering("127.0.0.1")) << "call " << i;
        ASSERT_TRUE(pair->b.media->OpenMediaAnswering(pair->a.media->NextLocalSdpMedia())) << "call " << i;
        ASSERT_TRUE(pair->a.media->OpenMediaAnswering(pair->b.media->NextLocalSdpMedia())) << "call " << i;
        ASSERT_TRUE(pair->a.media->IsSending() && pair->b.media->IsSending()) << "call " << i;
    }
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), 2u * kCalls);
    EXPECT_EQ(RTPSender::Instance().CallCount(), 2u * kCalls);

    auto silent = [&] {
        std::string names;
        for (int i = 0; i < kCalls; ++i) {
            if (calls[i]->tapA->received < kSamples) names += " " + std::to_string(i) + "a";
            if (calls[i]->tapB->received < kSamples) names += " " + std::to_string(i) + "b";
        }
        return names;
    };
    calltest::WaitFor([&] { return silent().empty(); }, 20000);
    EXPECT_EQ(silent(), "") << "these sides heard (almost) nothing";
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_GE(calls[i]->tapA->sent, kSamples) << "call " << i;
        EXPECT_GE(calls[i]->tapB->sent, kSamples) << "call " << i;
    }
    calls.clear();
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), 0u);
    EXPECT_EQ(RTPSender::Instance().CallCount(), 0u);
}

// Each tick reports the send level once; a timer that woke every 5 ms would
// report about four times per packet.
TEST(EngineThreads, TheMediaTimerTicksACallOncePerPacket) {
    calltest::UseFreePortRange(4);
    calltest::EngineThreads engine;
    calltest::LoopbackNetwork network;
    CallPair pair(network);
    pair.a.SetCodecs({"PCMU"});
    ASSERT_TRUE(pair.a.media->OpenMediaOffering("127.0.0.1"));
    ASSERT_TRUE(pair.b.media->OpenMediaAnswering(pair.a.media->NextLocalSdpMedia()));
    ASSERT_TRUE(pair.a.media->OpenMediaAnswering(pair.b.media->NextLocalSdpMedia()));
    ASSERT_TRUE(calltest::WaitFor([&] { return pair.tapA->sent >= 25 * 160; }));
    pair.a.media->StopSending();
    const int packets = pair.tapA->sent / 160;
    const int ticks = pair.a.sendLevels;
    // The first tick only positions the call; a late tick sends one packet
    // and comes back soon for the next, so there is about a tick a packet.
    EXPECT_GT(ticks, 0);
    EXPECT_LE(ticks, packets + 3);
}

// A timer woken late sends late for every call. Busy threads sharing the
// timer's CPU make a normal-priority timer late, and it must then raise
// itself to a low real-time priority and carry on from there.
TEST(EngineThreads, AMediaTimerMadeLateByBusyThreadsOnItsCpuRaisesItselfToRealTime) {
    bool granted = false;
    std::thread([&] { granted = platform::RaiseThreadToRealtime(::gettid()); }).join();
    if (!granted) GTEST_SKIP() << "this system grants no real-time priority";
    calltest::UseFreePortRange(4);
    calltest::EngineThreads engine;
    calltest::LoopbackNetwork network;
    auto timerThreads = [] {
        std::vector<pid_t> found;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "media timer") found.push_back(std::stoi(task.path().filename().string()));
        }
        return found;
    };
    ASSERT_TRUE(calltest::WaitFor([&] { return timerThreads().size() == 1; }));
    const pid_t tid = timerThreads().front();
    CallPair pair(network);
    pair.a.SetCodecs({"PCMU"});
    ASSERT_TRUE(pair.a.media->OpenMediaOffering("127.0.0.1"));
    ASSERT_TRUE(pair.b.media->OpenMediaAnswering(pair.a.media->NextLocalSdpMedia()));
    ASSERT_TRUE(pair.a.media->OpenMediaAnswering(pair.b.media->NextLocalSdpMedia()));

    // The timer and four spinning threads on one CPU.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(tid, sizeof before, &before), 0);
    bool raised = false;
    {
        testsupport::CpuHogs hogs(4);
        ASSERT_EQ(sched_setaffinity(tid, sizeof hogs.Cpu(), &hogs.Cpu()), 0);
        raised = calltest::WaitFor([&] { return platform::ThreadRunsRealtime(tid); }, 20000);
    }
    sched_setaffinity(tid, sizeof before, &before);
    ASSERT_TRUE(raised) << "a late media timer stayed at normal priority";
    sched_param param{};
    ASSERT_EQ(sched_getparam(tid, &param), 0);
    EXPECT_LE(param.sched_priority, 10) << "above the sound threads' priority";
    // Real-time, it still sends.
    const int sent = pair.tapA->sent;
    EXPECT_TRUE(calltest::WaitFor([&] { return pair.tapA->sent >= sent + 10 * 160; }));
}
