#pragma once
// Streaming sample-rate conversion of interleaved 16-bit audio (speexdsp).
// Process never allocates, so it may run on a device's real-time thread.
#include <cstdint>

struct SpeexResamplerState_;

namespace platform {

class SoundResampler {
public:
    // quality 0-10; 5 is speexdsp's own default for voice.
    SoundResampler(unsigned channels, unsigned inRate, unsigned outRate, int quality = 5);
    ~SoundResampler();
    SoundResampler(const SoundResampler&) = delete;
    SoundResampler& operator=(const SoundResampler&) = delete;

    bool IsValid() const { return state_ != nullptr; }
    unsigned Channels() const { return channels_; }
    // Converts what fits: on return inFrames holds the frames taken and
    // outFrames the frames written.
    void Process(const int16_t* in, uint32_t& inFrames, int16_t* out, uint32_t& outFrames);

private:
    SpeexResamplerState_* state_ = nullptr;
    unsigned channels_;
};

}  // namespace platform
