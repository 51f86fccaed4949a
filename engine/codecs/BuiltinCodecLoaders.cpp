/*
 * Gives each built-in loader one fixed format list (its name, payload number and 8000 Hz) and
 * makes codecs that must accept that list through SetParams before they are returned.
 */
#include "engine/codecs/BuiltinCodecLoaders.h"

#include "engine/codecs/G711Codec.h"
#include "engine/codecs/GSMCodec.h"

BuiltinCodecLoader::BuiltinCodecLoader(const char* name, int32_t payloadID) : format_(SL::ParamListHolder::NewList()) {
    format_.SetString("c_name", name);
    format_.SetInt32("c_payload_id", payloadID);
    format_.SetInt32("c_srate", 8000);
}

SL::ParamListHolder BuiltinCodecLoader::GetFormatInfo(int index) {
    return index == 0 ? format_ : SL::ParamListHolder();
}

MTObjects::THolder<IMSRTPCodec> BuiltinCodecLoader::CreateCodec(SL::ParamListHolder format) {
    MTObjects::THolder<IMSRTPCodec> codec(MakeCodec());
    // A codec that SetParams rejects, for instance because of a different "c_name" or a non-empty
    // fmtp, comes back as an empty holder.
    if (codec.IsEmpty() || !codec->SetParams(format)) return {};
    return codec;
}

IMSRTPCodec* MSPCMUCodecLoader::MakeCodec() { return new G711Codec; }

IMSRTPCodec* MSPCMACodecLoader::MakeCodec() {
    auto* codec = new G711Codec;
    codec->SetMode(G711Codec::kModeAlaw);
    return codec;
}

IMSRTPCodec* MSGSMCodecLoader::MakeCodec() { return new GSMCodec; }
