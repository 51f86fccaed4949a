#pragma once
// What a driver heard, read back from its recording (8 kHz mono WAV) and
// measured with a Goertzel filter in 100 ms blocks.
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

std::vector<int16_t> ReadRecording(const std::string& path);

// Power of one frequency in a block, normalised so a sine of amplitude A
// gives about A*A/4.
double ToneLevel(const int16_t* samples, size_t count, double hz);

// Share (0..1) of the 100 ms blocks in [fromMs, toMs) where a sine of hz
// with an amplitude of at least minAmplitude is heard.
double ToneShare(const std::vector<int16_t>& samples, long long fromMs, long long toMs, double hz,
                 double minAmplitude = 1500.0);

// Highest sample magnitude in [fromMs, toMs).
int Peak(const std::vector<int16_t>& samples, long long fromMs, long long toMs);

}  // namespace e2e
