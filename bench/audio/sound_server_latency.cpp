// How long sound takes through a real sound server: a private PulseAudio
// (scripts/sound-server.sh) whose microphone is the speaker's monitor, and a
// call's speaker and microphone objects on PortAudio's default devices, driven
// every 20 ms as the media path drives them. Every second a 20 ms burst is
// written at the next media position ("from the wire"); the bench notes when
// the microphone side reads it back ("to the wire"). Printed:
//   - round trip, wire -> speaker -> server -> microphone -> wire (median, max);
//   - wire-to-playback: the speaker's lead at the write plus the output
//     latency PortAudio reports for the stream;
//   - capture-to-wire: the round trip less wire-to-playback;
//   - blocks that ran dry, from the streams' own counts (in the log lines).
//
//   bench_sound_server_latency [seconds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "BenchSoundServer.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "platform/Log.h"
#include "platform/PortAudioSoundDevice.h"
#include "platform/RunProgram.h"

namespace {

using Clock = std::chrono::steady_clock;

double Energy(const int16_t* s, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
    return sum / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
    BenchSoundServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "no sound server: %s\n", server.error().c_str());
        return 1;
    }
    // The microphone hears the speaker.
    platform::RunProgram({"pactl", "set-default-source", "spk.monitor"});

    std::mutex logLock;
    std::vector<std::string> logLines;
    platform::SetLogSink([&](int, const std::string& line) {
        std::lock_guard guard(logLock);
        logLines.push_back(line);
    });

    int rc = 0;
    {
        auto system = platform::PortAudioSoundSystem();
        auto speakerDevice = system ? system->OpenDevice(platform::SoundDirection::Playback, "") : nullptr;
        auto micDevice = system ? system->OpenDevice(platform::SoundDirection::Capture, "") : nullptr;
        MTObjects::THolder<ISoundPlayer> player = ISoundPlayerImpl::CreateOn(speakerDevice);
        MTObjects::THolder<ISoundCapture> capture = ISoundCaptureImpl::Create(micDevice);
        auto* playerImpl = dynamic_cast<ISoundPlayerImpl*>(player.Get());
        if (!player->IsValidImpl() || !capture->IsValidImpl() || !playerImpl) {
            std::fprintf(stderr, "the sound server's devices did not open\n");
            rc = 1;
        } else {
            player->Start(0);
            capture->Start(0);
            std::vector<int16_t> silence(160, 0), burst(160), read(160);
            for (size_t i = 0; i < burst.size(); ++i)
                burst[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 8000));
            std::vector<double> roundTrips, leads;
            Clock::time_point sentAt{};
            bool waiting = false;
            const auto begin = Clock::now();
            const int ticks = seconds * 50;
            for (int k = 0; k < ticks; ++k) {
                std::this_thread::sleep_until(begin + std::chrono::milliseconds(20 * k));
                const int64_t position = 20LL * k;
                // A burst each second once the streams have settled (after 2 s).
                if (k >= 100 && k % 50 == 0 && !waiting) {
                    leads.push_back(playerImpl->LeadBytes(position) / 16.0);
                    player->Write(burst.data(), 20, position);
                    sentAt = Clock::now();
                    waiting = true;
                } else {
                    player->Write(silence.data(), 20, position);
                }
                if (capture->Read(read.data(), 20, position) > 0 && waiting && Energy(read.data(), read.size()) > 1e6) {
                    roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
                    waiting = false;
                }
            }
            player->Stop();
            capture->Stop();
            std::sort(roundTrips.begin(), roundTrips.end());
            std::sort(leads.begin(), leads.end());
            double outputMs = 0;
            {
                std::lock_guard guard(logLock);
                for (const std::string& line : logLines) {
                    const size_t at = line.find("latency ");
                    if (at != std::string::npos) outputMs = std::max(outputMs, std::atof(line.c_str() + at + 8));
                }
            }
            if (roundTrips.empty()) {
                std::printf("no burst came back in %d s\n", seconds);
                rc = 1;
            } else {
                const double rt = roundTrips[roundTrips.size() / 2];
                const double lead = leads.empty() ? 0 : leads[leads.size() / 2];
                std::printf("bursts back: %zu of %zu\n", roundTrips.size(), leads.size());
                std::printf("round trip wire -> speaker -> server -> microphone -> wire: median %.0f ms, max %.0f ms\n",
                            rt, roundTrips.back());
                std::printf("wire-to-playback: speaker lead %.0f ms + stream latency %.0f ms = %.0f ms\n", lead,
                            outputMs, lead + outputMs);
                std::printf("capture-to-wire (round trip less wire-to-playback): %.0f ms\n", rt - lead - outputMs);
            }
        }
    }
    {
        std::lock_guard guard(logLock);
        for (const std::string& line : logLines)
            if (line.find("ran dry") != std::string::npos || line.find("gone") != std::string::npos)
                std::printf("log: %s", line.c_str());
    }
    platform::SetLogSink(nullptr);
    server.Stop();
    return rc;
}
