#pragma once
// The loaders of the built-in codecs; each offers one format.
#include "engine/codecs/IRTPCodecLoader.h"

class BuiltinCodecLoader : public IRTPCodecLoader {
public:
    bool IsValidImpl() const override { return true; }
    MTObjects::THolder<IMSRTPCodec> CreateCodec(SL::ParamListHolder format) override;
    int GetNumberOfFormats() override { return 1; }
    SL::ParamListHolder GetFormatInfo(int index) override;

protected:
    BuiltinCodecLoader(const char* name, int32_t payloadID);
    // A new codec with its built-in payload and alias ids, before SetParams.
    virtual IMSRTPCodec* MakeCodec() = 0;

private:
    SL::ParamListHolder format_;
};

class MSPCMUCodecLoader : public BuiltinCodecLoader {
public:
    MSPCMUCodecLoader() : BuiltinCodecLoader("PCMU", 0) {}

protected:
    IMSRTPCodec* MakeCodec() override;
};

class MSPCMACodecLoader : public BuiltinCodecLoader {
public:
    MSPCMACodecLoader() : BuiltinCodecLoader("PCMA", 8) {}

protected:
    IMSRTPCodec* MakeCodec() override;
};

class MSGSMCodecLoader : public BuiltinCodecLoader {
public:
    MSGSMCodecLoader() : BuiltinCodecLoader("GSM", 3) {}

protected:
    IMSRTPCodec* MakeCodec() override;
};
