#pragma once
// Shared pieces of the call media tests: a fake call that owns a CallMedia,
// a free port range for the pool, a loopback STUN responder and tone checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/CallMedia.h"
#include "engine/media/RTPPortPool.h"
#include "engine/media/RTPReceiver.h"
#include "engine/media/RTPSender.h"
#include "platform/NetworkInfo.h"
#include "platform/Thread.h"
#include "platform/UdpSocket.h"
#include "tests/support/FreeUdpPorts.h"

namespace calltest {

constexpr uint32_t kLoopback = 0x7F000001;

struct DtmfReport {
    int method;
    int event;
    int durationMs;
    bool operator==(const DtmfReport&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DtmfReport& r) {
    return out << "{method " << r.method << ", event " << r.event << ", " << r.durationMs << " ms}";
}

// Counts the samples a call sends and receives.
class CountingTap : public IAudioTap {
public:
    bool IsValidImpl() const override { return true; }
    void OnSentAudio(const int16_t*, int count) override { sent += count; }
    void OnReceivedAudio(const int16_t*, int count) override { received += count; }
    std::atomic<int> sent{0};
    std::atomic<int> received{0};
};

// Routes every destination out of loopback.
class LoopbackNetwork : public platform::FakeNetworkInfo {
public:
    LoopbackNetwork() {
        rows = {{1, kLoopback, 0xFF000000u, "lo"}};
        route = {1, kLoopback, 0};
    }
    bool GetBestRoute(uint32_t destination, platform::RouteInfo& out) override {
        lastDestination = destination;
        return FakeNetworkInfo::GetBestRoute(destination, out);
    }
    std::atomic<uint32_t> lastDestination{0};
};

// The call a CallMedia belongs to, reduced to what the media path asks of it.
class FakeCall : public ICallMediaOwner {
public:
    explicit FakeCall(platform::INetworkInfo& network) { media = MTObjects::THolder<CallMedia>(new CallMedia(*this, network)); }
    ~FakeCall() {
        media->CloseMedia();
        media.Reset();
    }

    // A call going away (its face no longer valid) cannot be registered with the engine.
    MTObjects::THolder<IRTPCall> GetRTPCallFace() override {
        return faceGone ? MTObjects::THolder<IRTPCall>() : MTObjects::THolder<IRTPCall>(media.Get());
    }
    LineSettings GetLineSettings() override {
        std::lock_guard guard(lock);
        return settings;
    }
    std::string GetStunServer() override {
        std::lock_guard guard(lock);
        return settings.stunAddr_;
    }
    int GetCallState() override { return state.load(); }
    bool SendDtmfByInfo(int event, int durationMs) override {
        std::lock_guard guard(lock);
        infos.push_back({kDtmfSipInfo, event, durationMs});
        return true;
    }
    void ReportDtmfReceived(int method, int event, int durationMs) override {
        std::lock_guard guard(lock);
        dtmf.push_back({method, event, durationMs});
    }
    void ReportSendLevel(int) override { ++sendLevels; }
    void ReportReceiveLevel(int) override { ++receiveLevels; }
    void ReportSoundDeviceLost() override { ++devicesLost; }

    std::vector<DtmfReport> Dtmf() {
        std::lock_guard guard(lock);
        return dtmf;
    }
    void SetCodecs(std::vector<std::string> names) {
        std::lock_guard guard(lock);
        settings.codecs = std::move(names);
    }

    std::mutex lock;
    LineSettings settings;
    std::atomic<int> state{3};
    std::atomic<bool> faceGone{false};
    std::vector<DtmfReport> dtmf;
    std::vector<DtmfReport> infos;
    std::atomic<int> sendLevels{0};
    std::atomic<int> receiveLevels{0};
    std::atomic<int> devicesLost{0};
    MTObjects::THolder<CallMedia> media;
};

// Gives the process's port pool `count` ports that are free right now, so
// parallel test processes rarely meet on a port.
inline int UseFreePortRange(int count) {
    int base = testsupport::FreeUdpPortRun(count);
    if (base == 0) {
        ADD_FAILURE() << "no free port range";
        return 0;
    }
    RTPPortPool::Instance().SetRange(base, count);
    return base;
}

// The RTP engine's reader and timer threads, for tests that run in real time.
struct EngineThreads {
    EngineThreads() {
        RTPReceiver::Instance().StartThreads();
        RTPSender::Instance().StartThread();
    }
    ~EngineThreads() {
        RTPReceiver::Instance().StopThreads();
        RTPSender::Instance().StopThread();
    }
};

inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Answers STUN binding requests on loopback with a made-up public mapping:
// 198.51.100.7 and the client's port + 10000. Nothing is ever sent there.
class StunResponder {
public:
    static constexpr uint32_t kPublicAddress = 0xC6336407;
    StunResponder() {
        socket_.Open(0, kLoopback);
        thread_.Start("stun responder", [this] { Serve(); });
    }
    ~StunResponder() {
        stop_ = true;
        thread_.Join();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(socket_.LocalPort()); }
    std::atomic<int> answered{0};

private:
    void Serve() {
        while (!stop_) {
            if (!socket_.WaitReadable(20)) continue;
            uint8_t in[2048];
            platform::Ipv4Endpoint client;
            long n = socket_.ReceiveFrom(in, sizeof in, client);
            if (n != 20 || in[0] != 0 || in[1] != 1) continue;
            uint16_t port = static_cast<uint16_t>(client.port + 10000);
            uint32_t a = kPublicAddress;
            uint8_t out[32] = {0x01, 0x01, 0, 12};
            std::memcpy(out + 4, in + 4, 16);
            uint8_t attr[12] = {0, 1, 0, 8, 0, 1, uint8_t(port >> 8), uint8_t(port),
                                uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
            std::memcpy(out + 20, attr, 12);
            ++answered;  // before the answer, which the client may act on at once
            socket_.SendTo(out, sizeof out, client);
        }
    }
    platform::UdpSocket socket_;
    platform::Thread thread_;
    std::atomic<bool> stop_{false};
};

// Power of one frequency in a block (Goertzel), normalised by the block length.
inline double ToneLevel(const int16_t* samples, size_t count, double hz) {
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 8000.0);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (static_cast<double>(count) * static_cast<double>(count));
}

inline int16_t Sine(double hz, uint64_t frame, double amplitude = 8000.0) {
    return static_cast<int16_t>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / 8000.0));
}

}  // namespace calltest
