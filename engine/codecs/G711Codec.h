#pragma once
// G.711 mu-law (PCMU, payload 0) and A-law (PCMA, payload 8).
#include "engine/codecs/IMSRTPCodec.h"

class G711Codec : public IMSRTPCodec {
public:
    static constexpr int kModeUlaw = 0;
    static constexpr int kModeAlaw = 8;

    // A new codec is PCMU; the PCMA loader switches it with SetMode before SetParams.
    G711Codec();

    bool IsValidImpl() const override { return true; }
    int GetEncodedSize(const int16_t* pcm, int pcmBytes) const override;
    int GetDecodedSize(const uint8_t* data, int encodedBytes) const override;
    int Encode(const int16_t* pcm, int pcmBytes, uint8_t* out, int& outBytes) override;
    int Decode(const uint8_t* data, int bytes, int16_t* pcm, int& pcmBytes) override;
    const char* GetName() const override;
    bool InitCodec(HSLPARAMLIST list) override;

    // Sets mode, alias id and payload id together (0 or 8).
    void SetMode(int mode);
    int Mode() const { return mode_; }

private:
    int32_t mode_ = kModeUlaw;
};
