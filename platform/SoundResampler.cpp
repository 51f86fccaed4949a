/*
 * Wraps one speexdsp resampler state. The constructor builds it or leaves it null, Process passes
 * the frame counts through to speex and reports zero frames when there is no state, and the
 * destructor frees it.
 */
#include "platform/SoundResampler.h"

#include <speex/speex_resampler.h>

namespace platform {

SoundResampler::SoundResampler(unsigned channels, unsigned inRate, unsigned outRate, int quality)
    : channels_(channels) {
    // A zero channel count or rate leaves the state null, so IsValid is false and Process moves
    // nothing.
    if (channels == 0 || inRate == 0 || outRate == 0) return;
    int error = 0;
    state_ = speex_resampler_init(channels, inRate, outRate, quality, &error);
    if (error != RESAMPLER_ERR_SUCCESS && state_) {
        speex_resampler_destroy(state_);
        state_ = nullptr;
    }
    // Without this the first output is the filter's delay line of zeros.
    if (state_) speex_resampler_skip_zeros(state_);
}

SoundResampler::~SoundResampler() {
    if (state_) speex_resampler_destroy(state_);
}

void SoundResampler::Process(const int16_t* in, uint32_t& inFrames, int16_t* out, uint32_t& outFrames) {
    if (!state_) {
        inFrames = 0;
        outFrames = 0;
        return;
    }
    spx_uint32_t inLen = inFrames, outLen = outFrames;
    speex_resampler_process_interleaved_int(state_, in, &inLen, out, &outLen);
    inFrames = inLen;
    outFrames = outLen;
}

}  // namespace platform
