/*
 * Wraps one libgsm state that encodes each 320-byte PCM frame into 33 bytes and decodes them back,
 * taking only whole frames. The size queries, Encode and Decode apply the same whole-frame rule,
 * and the state is destroyed with the object.
 */
#include "engine/codecs/GSMCodec.h"

#include <gsm.h>

namespace {
// Every GSM 06.10 frame begins with this nibble; libgsm refuses any other.
constexpr uint8_t kFrameMagic = 0xD;
}  // namespace

GSMCodec::GSMCodec() : state_(gsm_create()) {
    aliasID_ = 3;
    payloadID_ = 3;
}

GSMCodec::~GSMCodec() {
    if (state_ != nullptr) gsm_destroy(state_);
}

int GSMCodec::GetEncodedSize(const int16_t*, int pcmBytes) const {
    // Only whole frames count: 640 bytes give 2 * 33 = 66, while 600 bytes or any negative length
    // give 0.
    if (pcmBytes < 0 || pcmBytes % kFramePcmBytes != 0) return 0;
    return pcmBytes / kFramePcmBytes * kFrameBytes;
}

int GSMCodec::GetDecodedSize(const uint8_t*, int encodedBytes) const {
    if (encodedBytes < 0 || encodedBytes % kFrameBytes != 0) return 0;
    return encodedBytes / kFrameBytes * kFramePcmBytes;
}

bool GSMCodec::InitCodec(HSLPARAMLIST) { return SampleRate() == 8000 && getFmtp().empty(); }

int GSMCodec::Encode(const int16_t* pcm, int pcmBytes, uint8_t* out, int& outBytes) {
    if (out == nullptr || outBytes == 0) return GetEncodedSize(pcm, pcmBytes);
    if (state_ == nullptr || pcm == nullptr || pcmBytes < 0 || pcmBytes % kFramePcmBytes != 0 ||
        outBytes / kFrameBytes < pcmBytes / kFramePcmBytes) {
        outBytes = 0;
        return -1;
    }
    const int frames = pcmBytes / kFramePcmBytes;
    outBytes = 0;
    // Frame f reads samples from 160 * f and writes bytes from 33 * f; outBytes grows by 33 for
    // each frame.
    for (int frame = 0; frame < frames; ++frame) {
        // libgsm takes a non-const pointer but only reads the samples.
        gsm_encode(state_, const_cast<gsm_signal*>(pcm + frame * (kFramePcmBytes / 2)), out + frame * kFrameBytes);
        outBytes += kFrameBytes;
    }
    return 0;
}

int GSMCodec::Decode(const uint8_t* data, int bytes, int16_t* pcm, int& pcmBytes) {
    if (pcm == nullptr || pcmBytes == 0) return GetDecodedSize(data, bytes);
    bool acceptable = state_ != nullptr && data != nullptr && bytes >= 0 && bytes % kFrameBytes == 0 &&
                      pcmBytes / kFramePcmBytes >= bytes / kFrameBytes;
    const int frames = acceptable ? bytes / kFrameBytes : 0;
    // A damaged frame fails the whole payload before anything is written or
    // the predictor state moves.
    for (int frame = 0; acceptable && frame < frames; ++frame)
        acceptable = (data[frame * kFrameBytes] >> 4) == kFrameMagic;
    if (!acceptable) {
        pcmBytes = 0;
        return -10;
    }
    pcmBytes = 0;
    for (int frame = 0; frame < frames; ++frame) {
        // A failure that libgsm reports after the header check ends the call with -10 and an
        // in/out size of 0.
        if (gsm_decode(state_, const_cast<gsm_byte*>(data + frame * kFrameBytes), pcm + frame * (kFramePcmBytes / 2)) < 0) {
            pcmBytes = 0;
            return -10;
        }
        pcmBytes += kFramePcmBytes;
    }
    return 0;
}
