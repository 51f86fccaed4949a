// Refilling one half buffer of a sound-file player: decode, copy, and the
// loop bookkeeping. The notification thread has one half's playing time for it
// (about 93 ms for 44.1 kHz stereo); the aim is under 10 ms.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/FilePlayerImpl.h"
#include "platform/MemorySoundDevice.h"

namespace {

// Writes 10 s of a sine wave as 16-bit samples to a temp file and returns its path. The name
// carries the process id, rate and format, so concurrent runs and the variants below get separate
// files.
std::string MakeFile(int rate, int channels, int format) {
    std::string path = (std::filesystem::temp_directory_path() / ("tevra-bench-" + std::to_string(::getpid()) + "-" +
                                                                  std::to_string(rate) + "-" + std::to_string(format)))
                           .string();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // Interleaved sample count: for 44.1 kHz stereo that is 44100 * 2 * 10 = 882000.
    std::vector<int16_t> samples(static_cast<size_t>(rate) * channels * 10);  // 10 s
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.01));
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return path;
}

void Refill(benchmark::State& state, int rate, int channels, int format) {
    const std::string path = MakeFile(rate, channels, format);
    auto device = std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Playback);
    FilePlayerImpl::SetDevices(device, nullptr);
    auto player = FilePlayerImpl::Create(path, -1, 0, false);
    // If the player is empty or fails to start, the benchmark is marked skipped and the timed loop
    // never runs.
    if (player.IsEmpty() || !player->Play(0)) {
        state.SkipWithError("player did not start");
        return;
    }
    auto* impl = static_cast<FilePlayerImpl*>(player.Get());
    // Each iteration refills the half buffer tied to EventA, so one iteration times one refill.
    for (auto _ : state) impl->FillHalf(&impl->EventA());
    // Counting kHalfBytes per iteration makes the reported rate half-buffer bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FilePlayerImpl::kHalfBytes);
    player->Stop();
    player->Stop();
    // The player is released before ShutdownAll, and the file is removed last.
    player.Reset();
    FilePlayerImpl::ShutdownAll();
    std::filesystem::remove(path);
}

// The three variants set FLAC decoding against plain WAV PCM at two rates.
void BM_RefillHalf_Wav44kStereo(benchmark::State& state) { Refill(state, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16); }
void BM_RefillHalf_Wav8kMono(benchmark::State& state) { Refill(state, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16); }
void BM_RefillHalf_Flac44kStereo(benchmark::State& state) { Refill(state, 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16); }

// Times are reported in microseconds against the 10 ms aim.
BENCHMARK(BM_RefillHalf_Wav44kStereo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefillHalf_Wav8kMono)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefillHalf_Flac44kStereo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
