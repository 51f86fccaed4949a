// Media timer lateness: how late the ticks of the media timer thread arrive
// for one sending call that asks for a tick every 20 ms (one per packet), over
// 10 s. Prints p50, p99 and max in µs.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "engine/media/RTPSender.h"
#include "platform/MonotonicClock.h"

namespace {

constexpr uint32_t kPeriodMs = 20;

class TickRecorder : public IRTPCall {
public:
    explicit TickRecorder(size_t expected) { arrivals.reserve(expected); }
    bool IsValidImpl() const override { return true; }
    int GetRTPSocket() override { return -1; }
    int GetRTCPSocket() override { return -1; }
    // Asks for the next point of its 20 ms grid, as a call asks for its next
    // packet, so a late tick does not shift the ticks after it.
    uint32_t OnSendTick(uint32_t elapsedMs) override {
        if (arrivals.size() < arrivals.capacity()) arrivals.push_back(platform::MonotonicUs());
        return kPeriodMs - elapsedMs % kPeriodMs;
    }
    void OnReceive(int) override {}
    double GetClockFactor() override { return 1.0; }
    std::vector<uint64_t> arrivals;
};

uint64_t Percentile(std::vector<uint64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const size_t expected = static_cast<size_t>(seconds) * 1000 / kPeriodMs + 16;

    RTPSender sender;
    sender.StartThread();
    MTObjects::THolder<TickRecorder> call(new TickRecorder(expected));
    const uint64_t start = platform::MonotonicUs();
    sender.AddCall(MTObjects::THolder<IRTPCall>(call.Get()));
    platform::SleepMs(static_cast<unsigned>(seconds) * 1000);
    sender.RemoveCall(MTObjects::THolder<IRTPCall>(call.Get()));
    sender.StopThread();

    // Tick k is due at start + k * period; lateness is how far after the last
    // due time a tick arrived. Expiries that pass while the thread is late
    // collapse into one tick, so those show up as missed ticks, not lateness.
    std::vector<uint64_t> lateness;
    const uint64_t periodUs = kPeriodMs * 1000;
    for (uint64_t arrival : call->arrivals) {
        uint64_t k = (arrival - start) / periodUs;
        lateness.push_back(arrival - start - k * periodUs);
    }
    const size_t due = static_cast<size_t>(seconds) * 1000 / kPeriodMs;
    std::printf("media timer over %d s: %zu ticks of %zu due (%zu missed)\n", seconds, lateness.size(), due,
                due > lateness.size() ? due - lateness.size() : 0);
    std::printf("lateness p50 %llu us, p99 %llu us, max %llu us\n",
                static_cast<unsigned long long>(Percentile(lateness, 0.50)),
                static_cast<unsigned long long>(Percentile(lateness, 0.99)),
                static_cast<unsigned long long>(lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end())));
    return 0;
}
