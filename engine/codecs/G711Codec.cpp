/*
 * Converts 16-bit PCM to one G.711 byte per sample and back through the compile-time tables; the
 * mode chooses the mu-law or the A-law table.
 */
#include "engine/codecs/G711Codec.h"

#include "engine/codecs/G711Tables.h"

G711Codec::G711Codec() {
    aliasID_ = 0;
    payloadID_ = 0;
}

void G711Codec::SetMode(int mode) {
    // Any value other than 8 falls back to mu-law, so mode, alias id and payload id are always 0
    // or 8 together.
    mode_ = mode == kModeAlaw ? kModeAlaw : kModeUlaw;
    aliasID_ = mode_;
    payloadID_ = mode_;
}

int G711Codec::GetEncodedSize(const int16_t*, int pcmBytes) const { return pcmBytes < 0 ? 0 : pcmBytes / 2; }
int G711Codec::GetDecodedSize(const uint8_t*, int encodedBytes) const { return encodedBytes < 0 ? 0 : encodedBytes * 2; }

const char* G711Codec::GetName() const { return mode_ == kModeAlaw ? "PCMA" : "PCMU"; }

bool G711Codec::InitCodec(HSLPARAMLIST) { return SampleRate() == 8000 && getFmtp().empty(); }

int G711Codec::Encode(const int16_t* pcm, int pcmBytes, uint8_t* out, int& outBytes) {
    // As a size query, 320 bytes of PCM (160 samples) need 160 bytes; an odd byte count drops the
    // last half sample.
    if (out == nullptr || outBytes == 0) return GetEncodedSize(pcm, pcmBytes);
    if (pcm == nullptr || pcmBytes < 0 || outBytes < pcmBytes / 2) {
        outBytes = 0;
        return -1;
    }
    const int samples = pcmBytes / 2;
    const uint8_t* table = mode_ == kModeAlaw ? g711::kTables.alawEncode.data() : g711::kTables.ulawEncode.data();
    for (int i = 0; i < samples; ++i) out[i] = table[g711::EncodeIndex(pcm[i])];
    outBytes = samples;
    return 0;
}

int G711Codec::Decode(const uint8_t* data, int bytes, int16_t* pcm, int& pcmBytes) {
    if (pcm == nullptr || pcmBytes == 0) return GetDecodedSize(data, bytes);
    if (data == nullptr || bytes < 0 || pcmBytes / 2 < bytes) {
        pcmBytes = 0;
        return -10;
    }
    // A-law entries begin at 256 in the shared decode table; each code byte gives one sample, so
    // 160 bytes fill 320 bytes of PCM.
    const int16_t* table = g711::kTables.decode.data() + (mode_ == kModeAlaw ? 256 : 0);
    for (int i = 0; i < bytes; ++i) pcm[i] = table[data[i]];
    pcmBytes = bytes * 2;
    return 0;
}
