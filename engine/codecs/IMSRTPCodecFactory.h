#pragma once
// Knows every codec format, built in or from a plug-in, and makes codecs.
#include "engine/codecs/IMSRTPCodec.h"
#include "engine/mtobjects/THolder.h"
#include "platform/sl/ParamList.h"

class IMSRTPCodecFactory : public MTObjects::MTReferencedTypeBase {
public:
    bool IsValidImpl() const override { return true; }
    // A copy of the first format with the query's "c_name" (case ignored) and
    // "c_srate"; an invalid list when none matches.
    virtual SL::ParamListHolder FindFormat(SL::ParamListHolder query) = 0;
    // A copy of the format at index in registration order, or an invalid list.
    virtual SL::ParamListHolder GetFormat(int index) = 0;
    // A codec for the format, or an empty holder.
    virtual MTObjects::THolder<IMSRTPCodec> CreateCodec(SL::ParamListHolder format) = 0;
    virtual int GetFormatCount() = 0;
};

// The process-wide factory, made on first use (the same as
// IMSRTPCodecFactoryImpl::Instance).
MTObjects::THolder<IMSRTPCodecFactory> GetCodecFactory();
// The "c_name" of format index; empty when there is none.
std::string GetCodecName(int index);
