/*
 * Reads an 8 kHz mono recording into samples and measures it: a Goertzel filter gives one
 * frequency's power in a block, ToneShare counts 800-sample (100 ms) blocks reaching a threshold,
 * and Peak finds the largest magnitude. Times in ms become sample indices at 8 per ms, clamped to
 * the recording.
 */
#include "ToneAnalysis.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace e2e {

std::vector<int16_t> ReadRecording(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<int16_t> samples;
    // Any other format yields an empty vector, so every range later holds no blocks.
    if (info.channels == 1 && info.samplerate == 8000 && info.frames > 0) {
        samples.resize(static_cast<size_t>(info.frames));
        // Trims to the frames actually read; a negative count becomes zero.
        samples.resize(static_cast<size_t>(std::max<sf_count_t>(0, sf_read_short(file, samples.data(), info.frames))));
    }
    sf_close(file);
    return samples;
}

double ToneLevel(const int16_t* samples, size_t count, double hz) {
    if (count == 0) return 0;
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 8000.0);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(count);
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}

namespace {
size_t Index(const std::vector<int16_t>& samples, long long ms) {
    // Negative times clamp to 0 and late ones to the end; 1500 ms gives index 12000.
    return static_cast<size_t>(std::clamp<long long>(ms * 8, 0, static_cast<long long>(samples.size())));
}
}  // namespace

double ToneShare(const std::vector<int16_t>& samples, long long fromMs, long long toMs, double hz, double minAmplitude) {
    const size_t begin = Index(samples, fromMs);
    const size_t end = Index(samples, toMs);
    constexpr size_t kBlock = 800;
    int blocks = 0;
    int heard = 0;
    // A partial final block is skipped: 0 to 250 ms is 2000 samples, so only two blocks are
    // tested.
    for (size_t at = begin; at + kBlock <= end; at += kBlock) {
        ++blocks;
        // Compares against A*A/4, the level a sine of amplitude A gives; 1500 means 562500.
        if (ToneLevel(samples.data() + at, kBlock, hz) >= minAmplitude * minAmplitude / 4.0) ++heard;
    }
    // With no whole block in range the share is 0, not a division by zero.
    return blocks ? static_cast<double>(heard) / blocks : 0.0;
}

int Peak(const std::vector<int16_t>& samples, long long fromMs, long long toMs) {
    int peak = 0;
    for (size_t i = Index(samples, fromMs); i < Index(samples, toMs); ++i) peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

}  // namespace e2e
