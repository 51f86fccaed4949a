#pragma once
// Deterministic test audio made by our own code.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testsignals {

// A voiced, speech-like signal: harmonics of a gliding pitch under a syllable
// envelope, with a little noise. 8 kHz.
inline std::vector<int16_t> SpeechLike(int samples, uint32_t seed = 12345) {
    std::vector<int16_t> out(static_cast<size_t>(samples));
    double phase = 0.0;
    uint32_t noise = seed;
    for (int i = 0; i < samples; ++i) {
        const double t = i / 8000.0;
        const double pitch = 110.0 + 30.0 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * pitch / 8000.0;
        double value = 0.0;
        for (int h = 1; h <= 12; ++h) {
            // Two broad resonances, near 500 Hz and 1500 Hz.
            const double f = h * pitch;
            const double gain = 1.0 / (1.0 + std::pow((f - 500.0) / 300.0, 2)) + 0.5 / (1.0 + std::pow((f - 1500.0) / 400.0, 2));
            value += gain * std::sin(h * phase);
        }
        const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 3.0 * t);
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<int32_t>(noise) / 2147483648.0) * 0.02;
        out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround((value * envelope * 0.35 + hiss) * 16000.0));
    }
    return out;
}

}  // namespace testsignals
