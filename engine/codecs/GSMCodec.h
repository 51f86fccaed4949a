#pragma once
// GSM 06.10 full rate (payload 3) over libgsm: 160 samples <-> 33 bytes. The
// predictor state carries over from frame to frame, so one object serves one
// stream.
#include "engine/codecs/IMSRTPCodec.h"

struct gsm_state;

class GSMCodec : public IMSRTPCodec {
public:
    static constexpr int kFrameBytes = 33;
    static constexpr int kFramePcmBytes = 320;

    GSMCodec();
    ~GSMCodec() override;
    GSMCodec(const GSMCodec&) = delete;
    GSMCodec& operator=(const GSMCodec&) = delete;

    // False only when libgsm could not make its state.
    bool IsValidImpl() const override { return state_ != nullptr; }
    int GetEncodedSize(const int16_t* pcm, int pcmBytes) const override;
    int GetDecodedSize(const uint8_t* data, int encodedBytes) const override;
    int Encode(const int16_t* pcm, int pcmBytes, uint8_t* out, int& outBytes) override;
    int Decode(const uint8_t* data, int bytes, int16_t* pcm, int& pcmBytes) override;
    const char* GetName() const override { return "GSM"; }
    int GetPayLoadID() const override { return 3; }
    int MinPacketTime() const override { return 20; }
    bool InitCodec(HSLPARAMLIST list) override;

private:
    gsm_state* state_;
};
