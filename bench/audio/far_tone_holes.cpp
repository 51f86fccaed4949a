// The far party's steady tone through the real playback path (RTP reader,
// the call's player and its ring, PortAudio, ALSA's PulseAudio plugin) on a
// private sound server, while stress-ng loads every core, beside a plain
// player of the same tone through the same server. Both sinks are recorded
// and every gap in the tone is measured:
//   - holes over 60 ms per minute, the longest hole, the time lost;
//   - for our path also the far sender's own lateness (it runs at real-time
//     priority where allowed, as a phone on another machine would be
//     unaffected by this one's load), the gaps between packets as our reader
//     took them, the ring's resynchronisations and the device's dry blocks.
// The load is stress-ng's; anything else running on the machine adds to it
// and is printed as the load average.
//
//   bench_far_tone_holes [seconds] [stress-workers] [plain-buffer-ms] [speaker] [recorder-ms]
//     seconds          default 60
//     stress-workers   default: one per core; 0 runs without stress-ng
//     plain-buffer-ms  the plain player's buffer (default 0: its own, about
//                      half a second; ours asks for 100 ms)
//     speaker          our speaker's device id as Preferences stores it
//                      (default: the default device; "PulseAudio/spk" is
//                      the same sink chosen by name)
//     recorder-ms      the latency the two recorders ask of the sound server
//                      (default 0: none, as parecord records; then a sink
//                      with nothing else asking for a short latency works in
//                      2 s blocks, so a stream that the sound server loses and
//                      gets back costs 2 s of silence there; a recorder asking
//                      for 20 ms hides that)
#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "BenchCallOwner.h"
#include "BenchSoundServer.h"
#include "SoundLogLines.h"
#include "engine/codecs/G711Tables.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "engine/media/RTPReceiver.h"
#include "engine/media/RTPSender.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"
#include "platform/PortAudioSoundDevice.h"
#include "platform/RunProgram.h"
#include "platform/UdpSocket.h"

extern char** environ;

namespace {

using benchsupport::FreePortRange;
using benchsupport::kLoopback;

constexpr double kToneHz = 1000;
constexpr double kAmplitude = 8000;
constexpr int kWindowMs = 10;       // the tone is judged in 10 ms windows
constexpr int kHoleMs = 60;         // a hole is counted from this length on
constexpr double kPresent = 2000;   // amplitude at which the tone is there

// A program run in the background until stopped.
class Child {
public:
    ~Child() { Stop(); }
    bool Start(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return pid_ > 0;
    }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) != pid_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

bool OnPath(const char* program) {
    return platform::RunProgram({"sh", "-c", std::string("command -v ") + program}).exitCode == 0;
}

size_t FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<size_t>(in.tellg()) : 0;
}

bool Grows(const std::string& path, int ms) {
    const size_t target = FileBytes(path) + static_cast<size_t>(ms) * 16;
    for (int i = 0; i < 1500 && FileBytes(path) < target; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FileBytes(path) >= target;
}

std::vector<int16_t> ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

int16_t ToneSample(uint64_t n) {
    return static_cast<int16_t>(kAmplitude * std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(n) / 8000));
}

// Amplitude of the tone in a window (Goertzel).
double Amplitude(const int16_t* s, size_t count) {
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * kToneHz / 8000);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = s[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / static_cast<double>(count);
}

struct Holes {
    double seconds = 0;  // judged
    std::vector<std::pair<double, int>> holes;  // start (s into the judged stretch), length ms
    int lostMs = 0;
    int Longest() const {
        int m = 0;
        for (auto& h : holes) m = std::max(m, h.second);
        return m;
    }
    double PerMinute() const { return seconds > 0 ? 60.0 * static_cast<double>(holes.size()) / seconds : 0; }
};

// From the first window with the tone to the last one, with the start and
// end of the run left out.
Holes FindHoles(const std::vector<int16_t>& samples) {
    const size_t window = kWindowMs * 8;
    const size_t windows = samples.size() / window;
    std::vector<bool> present(windows);
    for (size_t w = 0; w < windows; ++w) present[w] = Amplitude(&samples[w * window], window) >= kPresent;
    Holes result;
    size_t first = 0, last = windows;
    while (first < windows && !present[first]) ++first;
    while (last > first && !present[last - 1]) --last;
    if (last <= first) return result;
    result.seconds = static_cast<double>(last - first) * kWindowMs / 1000.0;
    size_t w = first;
    while (w < last) {
        if (present[w]) {
            ++w;
            continue;
        }
        size_t end = w;
        while (end < last && !present[end]) ++end;
        const int ms = static_cast<int>(end - w) * kWindowMs;
        if (ms > kHoleMs) {
            result.holes.emplace_back(static_cast<double>(w - first) * kWindowMs / 1000.0, ms);
            result.lostMs += ms;
        }
        w = end;
    }
    return result;
}

void PrintHoles(const char* name, const Holes& h) {
    std::printf("%-28s %6.1f s judged: %3zu holes over %d ms = %5.1f a minute, longest %5d ms, %6.2f s lost\n", name,
                h.seconds, h.holes.size(), kHoleMs, h.PerMinute(), h.Longest(), h.lostMs / 1000.0);
    std::string list;
    for (size_t i = 0; i < h.holes.size() && i < 12; ++i) {
        char item[48];
        std::snprintf(item, sizeof item, " %.1fs:%dms", h.holes[i].first, h.holes[i].second);
        list += item;
    }
    if (!h.holes.empty()) std::printf("%-28s  at%s%s\n", "", list.c_str(), h.holes.size() > 12 ? " ..." : "");
}

// The far phone: a steady 20 ms stream of PCMU at the call's port, each
// packet sent at its own absolute time.
class FarSender {
public:
    explicit FarSender(uint16_t port) : port_(port) { socket_.Open(0, kLoopback); }
    ~FarSender() { Stop(); }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool realtime = false;
    double maxLateMs = 0;
    int lateOver10 = 0;
    int packets = 0;

private:
    void Run() {
        sched_param param{};
        param.sched_priority = 20;
        realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        uint8_t packet[12 + 160];
        packet[0] = 0x80;
        packet[1] = 0;  // PCMU
        const uint32_t ssrc = 0x1234abcd;
        std::memcpy(packet + 8, &ssrc, 4);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        uint64_t sample = 0;
        const platform::Ipv4Endpoint to{kLoopback, port_};
        while (!stop_) {
            const uint16_t seq = htons(static_cast<uint16_t>(packets));
            const uint32_t ts = htonl(static_cast<uint32_t>(sample));
            std::memcpy(packet + 2, &seq, 2);
            std::memcpy(packet + 4, &ts, 4);
            for (int i = 0; i < 160; ++i) packet[12 + i] = g711::kTables.ulawEncode[static_cast<size_t>(g711::EncodeIndex(ToneSample(sample + i)))];
            socket_.SendTo(packet, sizeof packet, to);
            sample += 160;
            ++packets;
            next.tv_nsec += 20'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double late = static_cast<double>(now.tv_sec - next.tv_sec) * 1e3 +
                                static_cast<double>(now.tv_nsec - next.tv_nsec) / 1e6;
            maxLateMs = std::max(maxLateMs, late);
            if (late > 10) ++lateOver10;
        }
    }

    platform::UdpSocket socket_;
    uint16_t port_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Notes when our reader thread handed each received packet on.
class ArrivalTap : public IAudioTap {
public:
    explicit ArrivalTap(size_t expected) { arrivalsUs.reserve(expected); }
    bool IsValidImpl() const override { return true; }
    void OnSentAudio(const int16_t*, int) override {}
    void OnReceivedAudio(const int16_t*, int) override {
        if (arrivalsUs.size() < arrivalsUs.capacity()) arrivalsUs.push_back(platform::MonotonicUs());
    }
    std::vector<uint64_t> arrivalsUs;
};

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    const int workers = argc > 2 ? std::max(0, std::atoi(argv[2])) : static_cast<int>(cores);
    const int plainBufferMs = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    const std::string speakerId = argc > 4 ? argv[4] : "";
    const int recorderMs = argc > 5 ? std::max(0, std::atoi(argv[5])) : 0;

    BenchSoundServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "no sound server: %s\n", server.error().c_str());
        return 1;
    }
    // The plain player's own sink, so the two recordings stay apart.
    if (platform::RunProgram({"pactl", "load-module", "module-null-sink", "sink_name=plain"}).exitCode != 0) {
        std::fprintf(stderr, "no second sink\n");
        return 1;
    }
    SoundLogLines log;

    const std::string ours = server.dir() + "/ours.raw";
    const std::string plain = server.dir() + "/plain.raw";
    const std::string toneFile = server.dir() + "/tone.raw";
    {
        std::ofstream out(toneFile, std::ios::binary);
        for (uint64_t n = 0; n < static_cast<uint64_t>(seconds + 20) * 8000; ++n) {
            const int16_t s = ToneSample(n);
            out.write(reinterpret_cast<const char*>(&s), 2);
        }
    }
    Child ourRecorder, plainRecorder, plainPlayer, stress;
    std::vector<std::string> record{"pacat", "--record", "--format=s16le", "--rate=8000", "--channels=1"};
    if (recorderMs > 0) record.push_back("--latency-msec=" + std::to_string(recorderMs));
    record.push_back("-d");
    auto withDevice = [&](const std::string& device) {
        std::vector<std::string> args = record;
        args.push_back(device);
        return args;
    };
    if (!ourRecorder.Start(withDevice("spk.monitor"), ours) || !plainRecorder.Start(withDevice("plain.monitor"), plain) ||
        !Grows(ours, 200) || !Grows(plain, 200)) {
        std::fprintf(stderr, "the sinks cannot be recorded\n");
        return 1;
    }

    const bool haveAplay = OnPath("aplay");
    std::vector<std::string> plainArgs;
    std::string plainName;
    if (haveAplay) {
        plainArgs = {"aplay", "-q", "-D", "pulse:DEVICE=plain", "-t", "raw", "-f", "S16_LE", "-r", "8000", "-c", "1"};
        if (plainBufferMs > 0) plainArgs.push_back("--buffer-time=" + std::to_string(plainBufferMs * 1000));
        plainName = "plain player (aplay)";
    } else {
        plainArgs = {"pacat", "--playback", "-d", "plain", "--format=s16le", "--rate=8000", "--channels=1"};
        if (plainBufferMs > 0) plainArgs.push_back("--latency-msec=" + std::to_string(plainBufferMs));
        plainName = "plain player (pacat)";
    }
    plainArgs.push_back(toneFile);

    if (workers > 0 && !OnPath("stress-ng")) {
        std::fprintf(stderr, "stress-ng is not installed\n");
        return 1;
    }
    const double loadBefore = LoadAverage();

    int rc = 0;
    {
        auto system = platform::PortAudioSoundSystem();
        auto speaker = system ? system->OpenDevice(platform::SoundDirection::Playback, speakerId) : nullptr;
        auto microphone = system ? system->OpenDevice(platform::SoundDirection::Capture, "") : nullptr;
        MTObjects::THolder<ISoundCapture> capture = ISoundCaptureImpl::Create(microphone);
        MTObjects::THolder<ISoundPlayer> player = ISoundPlayerImpl::CreateOn(speaker);
        if (!capture->IsValidImpl() || !player->IsValidImpl() || FreePortRange(1) == 0) {
            std::fprintf(stderr, "the sound server's devices did not open, or no free ports\n");
            return 1;
        }
        RTPReceiver::Instance().StartThreads();
        RTPSender::Instance().StartThread();
        BenchCallOwner call;
        MTObjects::THolder<ArrivalTap> tap(new ArrivalTap(static_cast<size_t>(seconds + 5) * 60));
        call.media->SetCaptureDevice(capture);
        call.media->SetPlayerDevice(player);
        call.media->SetAudioTap(MTObjects::THolder<IAudioTap>(tap.Get()));
        // The far phone's address: a loopback port that drops what we send.
        platform::UdpSocket sink;
        sink.Open(0, kLoopback);
        MediaDescription remote;
        remote.address = "127.0.0.1";
        remote.rtpPort = sink.LocalPort();
        remote.codecs = {MakeCodecFormat("PCMU", 0, 8000, "")};

        if (workers > 0)
            stress.Start({"stress-ng", "--cpu", std::to_string(workers), "--timeout", std::to_string(seconds + 10)});
        std::this_thread::sleep_for(std::chrono::seconds(2));  // let the load settle in
        call.media->OpenMediaAnswering(remote);
        FarSender far(static_cast<uint16_t>(call.media->GetLocalMedia().rtpPort));
        far.Start();
        plainPlayer.Start(plainArgs);
        double loadMax = 0;
        auto* playerImpl = static_cast<ISoundPlayerImpl*>(player.Get());
        // How far the device's taking of our audio runs ahead of the clock
        // (positive) or behind it, sampled every 10 ms.
        std::vector<std::pair<double, double>> drift;
        const uint64_t t0 = platform::MonotonicUs();
        const uint64_t r0 = playerImpl->RenderedFrames();
        auto next = std::chrono::steady_clock::now();
        for (int s = 0; s < seconds * 100; ++s) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            const double elapsedMs = static_cast<double>(platform::MonotonicUs() - t0) / 1000.0;
            const double renderedMs = static_cast<double>(playerImpl->RenderedFrames() - r0) / 8.0;
            drift.emplace_back(elapsedMs, renderedMs - elapsedMs);
            if (s % 100 == 0) loadMax = std::max(loadMax, LoadAverage());
        }
        if (const char* trace = std::getenv("FAR_TONE_TRACE")) {
            FILE* f = std::fopen(trace, "w");
            for (auto& d : drift) std::fprintf(f, "%.1f %.1f\n", d.first, d.second);
            std::fclose(f);
        }
        // A stretch in which the device took nothing is a stall of its thread.
        int stalls = 0;
        double longestStall = 0;
        for (size_t i = 1, from = 0; i <= drift.size(); ++i) {
            const bool still = i < drift.size() && drift[i].second - drift[i - 1].second < -9.0;
            if (still) continue;
            const double ms = drift[i - 1].first - drift[from].first;
            if (ms > kHoleMs) ++stalls;
            longestStall = std::max(longestStall, ms);
            from = i;
        }
        std::printf("our device thread: %d stalls over %d ms, longest %.0f ms; largest single take %u frames\n",
                    stalls, kHoleMs, longestStall, playerImpl->LargestRender());
        far.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        plainPlayer.Stop();
        call.media->CloseMedia();
        stress.Stop();
        RTPReceiver::Instance().StopThreads();
        RTPSender::Instance().StopThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ourRecorder.Stop();
        plainRecorder.Stop();

        std::vector<double> gaps;
        for (size_t i = 1; i < tap->arrivalsUs.size(); ++i)
            gaps.push_back(static_cast<double>(tap->arrivalsUs[i] - tap->arrivalsUs[i - 1]) / 1000.0);
        const auto readerGaps = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 60; });
        const double readerMax = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());

        std::printf("far tone %.0f Hz for %d s; stress-ng --cpu %d on %ld cores; load average %.1f before, up to %.1f\n",
                    kToneHz, seconds, workers, cores, loadBefore, loadMax);
        std::printf("far sender: %d packets, %s, latest %.1f ms, %d over 10 ms late\n", far.packets,
                    far.realtime ? "real-time priority" : "normal priority", far.maxLateMs, far.lateOver10);
        std::printf("our reader: %zu packets taken, %ld gaps over 60 ms, longest gap %.0f ms\n",
                    tap->arrivalsUs.size(), static_cast<long>(readerGaps), readerMax);
        std::printf("our ring: %u resynchronisations\n", static_cast<ISoundPlayerImpl*>(player.Get())->ResyncCount());
        const Holes ourHoles = FindHoles(ReadRaw(ours));
        const Holes plainHoles = FindHoles(ReadRaw(plain));
        PrintHoles("our playback path", ourHoles);
        PrintHoles((plainName + (plainBufferMs > 0 ? " " + std::to_string(plainBufferMs) + " ms" : "")).c_str(),
                   plainHoles);
        if (ourHoles.seconds < seconds / 2.0 || plainHoles.seconds < seconds / 2.0) {
            std::fprintf(stderr, "a recording holds too little of the tone to judge\n");
            rc = 1;
        }
    }
    log.Print();
    server.Stop();
    return rc;
}
