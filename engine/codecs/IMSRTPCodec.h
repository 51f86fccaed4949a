#pragma once
// The exported base of every audio codec, built in or loaded from a plug-in.
// Its field layout and the order of its virtual operations are the codec
// plug-in ABI; engine/mtobjects/PluginAbi.h states the whole contract.
//
// PCM is 16-bit signed little-endian mono at 8000 Hz unless a format says
// otherwise; every size is counted in bytes.
// Encode/Decode contract: with no output buffer or an in/out size of 0 they
// only return the size the output would need. When the room is too small or
// the input length is not acceptable they set the in/out size to 0, write
// nothing and return -1 (Encode) or -10 (Decode). Otherwise they convert the
// whole input, set the in/out size to the bytes written and return 0.
#include <cstdint>
#include <string>

#include "engine/mtobjects/MTReferencedTypeBase.h"
#include "engine/mtobjects/THolder.h"
#include "platform/sl/SLHandle.h"

class TEVRA_EXPORT IMSRTPCodec : public MTObjects::MTReferencedTypeBase {
public:
    static constexpr int kFmtpSize = 256;

    IMSRTPCodec();
    IMSRTPCodec(const IMSRTPCodec& other);
    IMSRTPCodec& operator=(const IMSRTPCodec& other);
    ~IMSRTPCodec() override;

    // Virtual operations, in ABI order after the base's destructor and IsValidImpl.
    bool IsValidImpl() const override = 0;
    virtual int GetEncodedSize(const int16_t* pcm, int pcmBytes) const = 0;
    virtual int GetDecodedSize(const uint8_t* data, int encodedBytes) const = 0;
    virtual int Encode(const int16_t* pcm, int pcmBytes, uint8_t* out, int& outBytes) = 0;
    virtual int Decode(const uint8_t* data, int bytes, int16_t* pcm, int& pcmBytes) = 0;
    // The codec's name, compared with a format's "c_name".
    virtual const char* GetName() const = 0;
    virtual int GetPayLoadID() const;
    virtual bool KnowsExactDecodedDataLength() const;
    virtual int MinPacketTime() const;
    virtual int MaxPacketTime() const;
    virtual int SampleRate() const;
    virtual std::string getFmtp() const;
    // Takes rate, payload id and fmtp from a format list whose "c_name" is this
    // codec's name (ignoring case), then asks InitCodec. The alias id stays.
    virtual bool SetParams(HSLPARAMLIST list);
    // Codec-specific acceptance of a format, called last by SetParams.
    virtual bool InitCodec(HSLPARAMLIST list) = 0;

    void SetAliasID(int aliasID);
    int GetAliasID() const;
    // Same name (case counts), same rate and same fmtp (case ignored).
    bool IsTheSame(MTObjects::THolder<IMSRTPCodec> other) const;

protected:
    int32_t aliasID_ = 128;
    int32_t payloadID_ = 128;
    int32_t sampleRate_ = 8000;
    char fmtp_[kFmtpSize] = {};
};
