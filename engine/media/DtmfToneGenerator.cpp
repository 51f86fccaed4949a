/*
 * Fills buffers with the two-tone sum for one DTMF event. Each sample is computed from a running
 * counter, so successive Generate calls continue the same waveform without a phase jump. Init
 * picks the tone pair and restarts the counter.
 */
#include "engine/media/DtmfToneGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

struct TonePair {
    int row;
    int column;
};

// Indexed by event: 0-9, star, hash, A-D.
constexpr TonePair kTones[16] = {
    {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336}, {770, 1477}, {852, 1209},
    {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477}, {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633},
};

}  // namespace

void DtmfToneGenerator::Init(int sampleRate, int amplitude, int event) {
    // A rate of zero or below falls back to 8000, which keeps the division in Generate defined.
    rate_ = sampleRate > 0 ? sampleRate : 8000;
    amplitude_ = amplitude;
    counter_ = 0;
    if (event >= 0 && event < 16) {
        row_ = kTones[event].row;
        column_ = kTones[event].column;
    } else {
        // An event outside 0-15 gets 0 Hz for both tones, so Generate writes silence.
        row_ = 0;
        column_ = 0;
    }
}

void DtmfToneGenerator::Generate(int16_t* buffer, int count) {
    if (!buffer) return;
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(counter_) * 2.0 * std::numbers::pi / rate_;
        const double value = (std::sin(t * row_) + std::sin(t * column_)) * amplitude_;
        // Truncation toward zero; an amplitude above 16383 would otherwise wrap.
        buffer[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
        ++counter_;
    }
}
