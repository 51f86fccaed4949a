/*
 * Moves audio between sound files and 8 kHz 16-bit mono sample vectors using libsndfile. Reading
 * averages the channels of each frame into one sample and, when the file's rate differs, converts
 * it with platform::SoundResampler. Writing creates a 16-bit PCM WAV at the same fixed rate.
 */
#include "tools/console/WavFiles.h"

#include <sndfile.h>

#include <memory>

#include "platform/SoundResampler.h"

namespace console {

namespace {
constexpr unsigned kRate = 8000;
// Longer files are refused before any buffer is allocated, whatever their rate.
constexpr sf_count_t kMaxFrames = 48000LL * 600;  // ten minutes at 48 kHz is plenty for a test
}  // namespace

bool ReadSoundFile(const std::string& path, std::vector<int16_t>& samples, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // From here on the file is closed on every return.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 1 || info.frames > kMaxFrames) {
        error = "unusable sound file " + path;
        return false;
    }
    std::vector<int16_t> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_count_t frames = sf_readf_short(file, interleaved.data(), info.frames);
    if (frames < 1) {
        error = "no audio in " + path;
        return false;
    }
    std::vector<int16_t> mono(static_cast<size_t>(frames));
    for (sf_count_t f = 0; f < frames; ++f) {
        // Summing in long keeps channel totals from overflowing int16. The division truncates
        // toward zero, so channels 3 and -4 give 0.
        long sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += interleaved[static_cast<size_t>(f * info.channels + c)];
        mono[static_cast<size_t>(f)] = static_cast<int16_t>(sum / info.channels);
    }
    if (static_cast<unsigned>(info.samplerate) == kRate) {
        samples = std::move(mono);
        return true;
    }
    platform::SoundResampler resampler(1, static_cast<unsigned>(info.samplerate), kRate);
    if (!resampler.IsValid()) {
        error = "cannot convert the rate of " + path;
        return false;
    }
    // Sized at the rate ratio plus 1024 spare samples, so 44100 frames at 44100 Hz reserve 9024.
    // The resize then keeps only the count left in outFrames.
    samples.assign(static_cast<size_t>(frames) * kRate / static_cast<size_t>(info.samplerate) + 1024, 0);
    uint32_t inFrames = static_cast<uint32_t>(mono.size());
    uint32_t outFrames = static_cast<uint32_t>(samples.size());
    resampler.Process(mono.data(), inFrames, samples.data(), outFrames);
    samples.resize(outFrames);
    if (samples.empty()) {
        error = "no audio in " + path + " after rate conversion";
        return false;
    }
    return true;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, std::string& error) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_count_t written = sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // The close comes before the count check, so a short write still closes the file.
    sf_close(file);
    if (written != static_cast<sf_count_t>(samples.size())) {
        error = "short write to " + path;
        return false;
    }
    return true;
}

}  // namespace console
