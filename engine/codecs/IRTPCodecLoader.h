#pragma once
// One source of codec formats and of the codecs for them: a built-in codec or
// a plug-in.
#include "engine/codecs/IMSRTPCodec.h"
#include "engine/mtobjects/THolder.h"
#include "platform/sl/ParamList.h"

class IRTPCodecLoader : public MTObjects::MTReferencedTypeBase {
public:
    // A codec set up for the format, or an empty holder when it cannot be made
    // or refuses the format.
    virtual MTObjects::THolder<IMSRTPCodec> CreateCodec(SL::ParamListHolder format) = 0;
    virtual int GetNumberOfFormats() = 0;
    // The format at index, or an invalid list.
    virtual SL::ParamListHolder GetFormatInfo(int index) = 0;
};
