// One G.711 call's media (or several at once) over real time (default 60 s):
// each call sends a microphone tone to a loopback peer that echoes every
// packet back, so both directions run (encode, send, receive, decode, play).
// Prints:
//   - the send interval at the peer: mean and the 99th percentile of |interval - 20 ms|,
//     and the same as the media timer thread sent the packets (without the peer's own delays);
//   - packets per send tick (the media timer ticks when a packet is due);
//   - CPU time the call's media operations take on the engine threads, per
//     second of call, as a share of one core;
//   - heap allocations made inside the call's media operations, per packet.
//
//   bench_callmedia_run [seconds] [codec] [calls]  e.g. bench_callmedia_run 60 PCMU 60
//
// The repeatable figure is the instruction count per packet under callgrind:
//   valgrind --tool=callgrind --instr-atstart=no bench_callmedia_run --packets 2000
// runs 2000 send ticks and 2000 receive passes with no threads and counts only
// those; divide the reported instruction total by 2000.
#include <sys/resource.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LoopbackCallBench.h"
#include "engine/media/CallMedia.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "engine/media/RTPPortPool.h"
#include "engine/media/RTPReceiver.h"
#include "engine/media/RTPSender.h"
#include "platform/MemorySoundDevice.h"
#include "platform/MonotonicClock.h"
#include "platform/NetworkInfo.h"
#include "platform/UdpSocket.h"

// ------------------------------------------------------------ allocation count

// GCC sees malloc/free behind the replaced operators and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool inMedia = false;
std::atomic<uint64_t> mediaAllocations{0};
}  // namespace

void* operator new(size_t size) {
    if (inMedia) mediaAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using benchsupport::EchoPeer;
using benchsupport::FreePortRange;
using benchsupport::kLoopback;
using benchsupport::Percentile;

uint64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Counts audio packets taken per send tick.
class PacketTap : public IAudioTap {
public:
    bool IsValidImpl() const override { return true; }
    void OnSentAudio(const int16_t*, int) override {
        ++sentThisTick;
        // Taken just before the packet is encoded and sent: the time the
        // media timer thread sent it, with nothing the send itself wakes
        // (the echo peer, the receive thread) counted in.
        if (sentAtUs.size() < sentAtUs.capacity()) sentAtUs.push_back(platform::MonotonicUs());
    }
    void OnReceivedAudio(const int16_t*, int) override {}
    int sentThisTick = 0;  // timer thread only
    std::vector<uint64_t> sentAtUs;
};

// The call: owns the media, and is the face the engine holds, so it can
// measure each operation the engine's threads run.
class BenchCall : public ICallMediaOwner, public IRTPCall {
public:
    explicit BenchCall(const std::string& codec) : media(new CallMedia(*this, network)) {
        network.rows = {{1, kLoopback, 0xFF000000u, "lo"}};
        network.route = {1, kLoopback, 0};
        settings.codecs = {codec};
        tickPackets.reserve(1 << 16);
        tap->sentAtUs.reserve(1 << 16);
    }
    bool IsValidImpl() const override { return true; }

    // ICallMediaOwner
    MTObjects::THolder<IRTPCall> GetRTPCallFace() override { return MTObjects::THolder<IRTPCall>(this); }
    LineSettings GetLineSettings() override { return settings; }
    std::string GetStunServer() override { return {}; }
    int GetCallState() override { return 3; }
    bool SendDtmfByInfo(int, int) override { return true; }
    void ReportDtmfReceived(int, int, int) override {}
    void ReportSendLevel(int) override {}
    void ReportReceiveLevel(int) override {}

    // IRTPCall, as the engine's threads use it.
    int GetRTPSocket() override { return media->GetRTPSocket(); }
    int GetRTCPSocket() override { return media->GetRTCPSocket(); }
    double GetClockFactor() override { return media->GetClockFactor(); }
    uint32_t OnSendTick(uint32_t elapsedMs) override {
        tap->sentThisTick = 0;
        uint64_t begin = ThreadCpuNs();
        inMedia = true;
        const uint32_t next = media->OnSendTick(elapsedMs);
        inMedia = false;
        sendCpuNs += ThreadCpuNs() - begin;
        if (tickPackets.size() < tickPackets.capacity()) tickPackets.push_back(static_cast<uint8_t>(tap->sentThisTick));
        packetsSent += static_cast<uint64_t>(tap->sentThisTick);
        return next;
    }
    void OnReceive(int kind) override {
        uint64_t begin = ThreadCpuNs();
        inMedia = true;
        media->OnReceive(kind);
        inMedia = false;
        receiveCpuNs += ThreadCpuNs() - begin;
    }

    platform::FakeNetworkInfo network;
    LineSettings settings;
    MTObjects::THolder<CallMedia> media;
    MTObjects::THolder<PacketTap> tap{new PacketTap};
    std::vector<uint8_t> tickPackets;
    std::atomic<uint64_t> sendCpuNs{0};
    std::atomic<uint64_t> receiveCpuNs{0};
    std::atomic<uint64_t> packetsSent{0};

protected:
    ~BenchCall() override = default;
};

MediaDescription RemoteFor(uint16_t port, const std::string& codec, int payload) {
    MediaDescription remote;
    remote.address = "127.0.0.1";
    remote.rtpPort = port;
    remote.codecs = {MakeCodecFormat(codec, payload, 8000, "")};
    return remote;
}

int PayloadOf(const std::string& codec) { return codec == "PCMA" ? 8 : codec == "GSM" ? 3 : 0; }

// Counted instructions for the per-packet path only, with no threads.
int RunForCallgrind(int packets, const std::string& codec) {
    FreePortRange(1);
    MTObjects::THolder<BenchCall> call(new BenchCall(codec));
    platform::UdpSocket peer;
    peer.Open(0, kLoopback);
    call->media->SetAudioTap(MTObjects::THolder<IAudioTap>(call->tap.Get()));
    call->media->OpenMediaAnswering(RemoteFor(peer.LocalPort(), codec, PayloadOf(codec)));
    platform::Ipv4Endpoint back{kLoopback, static_cast<uint16_t>(call->media->GetLocalMedia().rtpPort)};
    call->media->OnSendTick(0);
    uint8_t buffer[2048];
    platform::Ipv4Endpoint from;
    for (int i = 1; i <= packets; ++i) {
        CALLGRIND_START_INSTRUMENTATION;
        call->media->OnSendTick(static_cast<uint32_t>(20 * i + 1));
        CALLGRIND_STOP_INSTRUMENTATION;
        long n = peer.WaitReadable(100) ? peer.ReceiveFrom(buffer, sizeof buffer, from) : -1;
        if (n > 0) peer.SendTo(buffer, static_cast<size_t>(n), back);
        ::usleep(50);
        CALLGRIND_START_INSTRUMENTATION;
        call->media->OnReceive(0);
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    std::printf("%d packets sent and received; instructions counted only inside OnSendTick/OnReceive\n", packets);
    call->media->CloseMedia();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--packets") == 0)
        return RunForCallgrind(std::atoi(argv[2]), argc >= 4 ? argv[3] : "PCMU");
    const int seconds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 60;
    const std::string codec = argc >= 3 ? argv[2] : "PCMU";
    const int calls = argc >= 4 ? std::clamp(std::atoi(argv[3]), 1, 500) : 1;

    if (FreePortRange(calls) == 0) {
        std::fprintf(stderr, "no free port range\n");
        return 1;
    }
    RTPReceiver::Instance().StartThreads();
    RTPSender::Instance().StartThread();

    auto microphone = std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Capture);
    microphone->SetCaptureSource([](int16_t* out, size_t frames, unsigned, uint64_t first) {
        for (size_t i = 0; i < frames; ++i)
            out[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(first + i) / 8000));
    });
    auto speaker = std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Playback);
    speaker->SetRecording(false);

    std::vector<MTObjects::THolder<BenchCall>> all;
    std::vector<std::unique_ptr<EchoPeer>> peers;
    for (int i = 0; i < calls; ++i) {
        MTObjects::THolder<BenchCall> call(new BenchCall(codec));
        call->media->SetCaptureDevice(ISoundCaptureImpl::Create(microphone));
        call->media->SetPlayerDevice(ISoundPlayerImpl::CreateOn(speaker));
        call->media->SetAudioTap(MTObjects::THolder<IAudioTap>(call->tap.Get()));
        all.push_back(call);
        peers.push_back(std::make_unique<EchoPeer>(static_cast<size_t>(seconds) * 60));
    }

    std::atomic<bool> stopClock{false};
    std::thread clock([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stopClock) {
            next += std::chrono::milliseconds(5);
            std::this_thread::sleep_until(next);
            microphone->AdvanceMs(5);
            speaker->AdvanceMs(5);
        }
    });

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const uint64_t start = platform::MonotonicUs();
    for (int i = 0; i < calls; ++i) {
        all[i]->media->OpenMediaAnswering(RemoteFor(peers[i]->Port(), codec, PayloadOf(codec)));
        peers[i]->Start(static_cast<uint16_t>(all[i]->media->GetLocalMedia().rtpPort));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto& call : all) call->media->CloseMedia();
    const double wallS = static_cast<double>(platform::MonotonicUs() - start) / 1e6;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    for (auto& peer : peers) peer->Stop();
    stopClock = true;
    clock.join();
    RTPReceiver::Instance().StopThreads();
    RTPSender::Instance().StopThread();

    // Send interval as each peer saw it, after the first second (start-up).
    std::vector<double> intervals;
    for (auto& peer : peers) {
        const auto& at = peer->arrivalsUs;
        for (size_t i = 51; i < at.size(); ++i) intervals.push_back(static_cast<double>(at[i] - at[i - 1]) / 1000.0);
    }
    double mean = 0;
    for (double v : intervals) mean += v;
    mean = intervals.empty() ? 0 : mean / static_cast<double>(intervals.size());
    std::vector<double> deviation;
    for (double v : intervals) deviation.push_back(std::fabs(v - 20.0));
    const size_t over30 = static_cast<size_t>(std::count_if(intervals.begin(), intervals.end(), [](double v) { return v > 30.0; }));

    // The same at the sender, after the first second.
    std::vector<double> sendDeviation;
    size_t sendOver30 = 0, sendIntervals = 0;
    std::vector<double> lateAt;
    for (auto& call : all) {
        const auto& at = call->tap->sentAtUs;
        for (size_t i = 51; i < at.size(); ++i) {
            const double v = static_cast<double>(at[i] - at[i - 1]) / 1000.0;
            sendDeviation.push_back(std::fabs(v - 20.0));
            sendOver30 += v > 30.0;
            if (v > 30.0) lateAt.push_back(static_cast<double>(at[i] - start) / 1e6);
            ++sendIntervals;
        }
    }
    // When the long intervals ended, in seconds from the start: one moment
    // shared by many calls is a stall of the timer thread or of the machine
    // (compare a plain sleeper in another process), not of a call.
    std::sort(lateAt.begin(), lateAt.end());
    lateAt.erase(std::unique(lateAt.begin(), lateAt.end(), [](double a, double b) { return b - a < 0.1; }), lateAt.end());

    std::vector<int> perTick(8, 0);
    uint64_t sendNs = 0, receiveNs = 0, packets = 0;
    for (auto& call : all) {
        for (size_t i = 50; i < call->tickPackets.size(); ++i) ++perTick[std::min<int>(call->tickPackets[i], 7)];
        sendNs += call->sendCpuNs;
        receiveNs += call->receiveCpuNs;
        packets += call->packetsSent;
    }
    int maxPerTick = 0;
    for (int k = 0; k < 8; ++k)
        if (perTick[k]) maxPerTick = k;

    const double mediaCpuS = static_cast<double>(sendNs + receiveNs) / 1e9;
    auto cpu = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };

    std::printf("call media, %s, %d call(s), %.1f s\n", codec.c_str(), calls, wallS);
    std::printf("packets sent %llu, echoed back and received\n", static_cast<unsigned long long>(packets));
    std::printf("send interval at the peer: mean %.4f ms (%.3f %% off 20 ms), p99 |deviation| %.3f ms, max %.3f ms, %zu of %zu over 30 ms\n",
                mean, 100.0 * std::fabs(mean - 20.0) / 20.0, Percentile(deviation, 0.99),
                deviation.empty() ? 0.0 : *std::max_element(deviation.begin(), deviation.end()), over30,
                intervals.size());
    std::printf("send interval at the sender: p99 |deviation| %.3f ms, max %.3f ms, %zu of %zu over 30 ms\n",
                Percentile(sendDeviation, 0.99),
                sendDeviation.empty() ? 0.0 : *std::max_element(sendDeviation.begin(), sendDeviation.end()),
                sendOver30, sendIntervals);
    if (!lateAt.empty()) {
        std::printf("  intervals over 30 ms at the sender ended at (s from the start):");
        for (double t : lateAt) std::printf(" %.2f", t);
        std::printf("\n");
    }
        std::printf("packets per tick (after start-up): 0:%d 1:%d 2:%d 3+:%d, max %d\n", perTick[0], perTick[1], perTick[2],
                perTick[3] + perTick[4] + perTick[5] + perTick[6] + perTick[7], maxPerTick);
    std::printf("CPU in the calls' media operations: %.3f %% of a core (send %.3f s, receive %.3f s)\n",
                100.0 * mediaCpuS / wallS, static_cast<double>(sendNs) / 1e9, static_cast<double>(receiveNs) / 1e9);
    std::printf("CPU of the whole process (with device clock and echo peers): %.3f %% of a core, %.3f %% per call\n",
                100.0 * (cpu(after) - cpu(before)) / wallS, 100.0 * (cpu(after) - cpu(before)) / wallS / calls);
    std::printf("heap allocations inside media operations: %llu (%.4f per packet)\n",
                static_cast<unsigned long long>(mediaAllocations.load()),
                packets ? static_cast<double>(mediaAllocations.load()) / static_cast<double>(packets) : 0.0);
    return 0;
}
