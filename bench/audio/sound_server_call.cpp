// One call's media with the machine's device path: the microphone and the
// speaker are PortAudio streams on a private sound server
// (scripts/sound-server.sh), so the capture runs on the sound server's clock,
// not a test's. The call sends to a loopback peer that echoes every packet
// back, so both directions run. Printed, after the first second:
//   - the send interval at the peer: mean, the 99th percentile of
//     |interval - 20 ms|, the largest, and how many were over 30 ms;
//   - CPU of this process (media threads, PortAudio and the sound server's
//     client threads) and of the sound server, as a share of one core;
//   - the streams' own counts of blocks that ran dry (from their log lines).
// bench_callmedia_run gives the same send figures with the in-memory devices.
//
//   bench_sound_server_call [seconds]   (default 30; as root it may run in a
//                                        network namespace: only loopback is used)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LoopbackCallBench.h"
#include "BenchCallOwner.h"
#include "BenchSoundServer.h"
#include "SoundLogLines.h"
#include "engine/media/CallMedia.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "engine/media/RTPPortPool.h"
#include "engine/media/RTPReceiver.h"
#include "engine/media/RTPSender.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"
#include "platform/NetworkInfo.h"
#include "platform/PortAudioSoundDevice.h"
#include "platform/RunProgram.h"
#include "platform/UdpSocket.h"

namespace {

using benchsupport::EchoPeer;
using benchsupport::FreePortRange;
using benchsupport::kLoopback;
using benchsupport::Percentile;

double ProcessCpuS() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process, from /proc; 0 when unknown.
double OtherCpuS(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (pid.empty() || !std::getline(in, line)) return 0;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    BenchSoundServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "no sound server: %s\n", server.error().c_str());
        return 1;
    }
    std::string serverPid;
    std::ifstream(server.dir() + "/pid") >> serverPid;

    SoundLogLines log;

    int rc = 0;
    {
        auto system = platform::PortAudioSoundSystem();
        auto speaker = system ? system->OpenDevice(platform::SoundDirection::Playback, "") : nullptr;
        auto microphone = system ? system->OpenDevice(platform::SoundDirection::Capture, "") : nullptr;
        MTObjects::THolder<ISoundCapture> capture = ISoundCaptureImpl::Create(microphone);
        MTObjects::THolder<ISoundPlayer> player = ISoundPlayerImpl::CreateOn(speaker);
        if (!capture->IsValidImpl() || !player->IsValidImpl() || FreePortRange(1) == 0) {
            std::fprintf(stderr, "the sound server's devices did not open, or no free ports\n");
            rc = 1;
        } else {
            RTPReceiver::Instance().StartThreads();
            RTPSender::Instance().StartThread();
            BenchCallOwner call;
            call.media->SetCaptureDevice(capture);
            call.media->SetPlayerDevice(player);
            EchoPeer peer(static_cast<size_t>(seconds) * 60);
            MediaDescription remote;
            remote.address = "127.0.0.1";
            remote.rtpPort = peer.Port();
            remote.codecs = {MakeCodecFormat("PCMU", 0, 8000, "")};

            const double cpuBefore = ProcessCpuS();
            const double serverBefore = OtherCpuS(serverPid);
            const uint64_t start = platform::MonotonicUs();
            call.media->OpenMediaAnswering(remote);
            peer.Start(static_cast<uint16_t>(call.media->GetLocalMedia().rtpPort));
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            call.media->CloseMedia();
            const double wallS = static_cast<double>(platform::MonotonicUs() - start) / 1e6;
            const double cpu = ProcessCpuS() - cpuBefore;
            const double serverCpu = OtherCpuS(serverPid) - serverBefore;
            peer.Stop();
            RTPReceiver::Instance().StopThreads();
            RTPSender::Instance().StopThread();

            std::vector<double> intervals;
            for (size_t i = 51; i < peer.arrivalsUs.size(); ++i)
                intervals.push_back(static_cast<double>(peer.arrivalsUs[i] - peer.arrivalsUs[i - 1]) / 1000.0);
            double mean = 0;
            for (double v : intervals) mean += v;
            mean = intervals.empty() ? 0 : mean / static_cast<double>(intervals.size());
            std::vector<double> deviation;
            for (double v : intervals) deviation.push_back(std::fabs(v - 20.0));
            const auto over30 = std::count_if(intervals.begin(), intervals.end(), [](double v) { return v > 30.0; });

            std::printf("call media on the sound server's devices, PCMU, %.1f s, %zu packets at the peer\n", wallS,
                        peer.arrivalsUs.size());
            std::printf(
                "send interval at the peer: mean %.4f ms, p99 |deviation| %.3f ms, max %.3f ms, %ld of %zu "
                "over 30 ms\n",
                mean, Percentile(deviation, 0.99),
                deviation.empty() ? 0.0 : *std::max_element(deviation.begin(), deviation.end()),
                static_cast<long>(over30), intervals.size());
            std::printf("CPU: this process %.3f %% of a core, the sound server %.3f %%\n", 100.0 * cpu / wallS,
                        100.0 * serverCpu / wallS);
            if (intervals.empty()) rc = 1;
        }
    }
    log.Print();
    server.Stop();
    return rc;
}
