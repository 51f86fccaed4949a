#include "engine/codecs/MSDLLCodecLoader.h"

#include <dlfcn.h>

MSDLLCodecLoader::MSDLLCodecLoader(const std::string& path) {
    // RTLD_LOCAL: two plug-ins may use the same names for their own symbols.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        const char* reason = dlerror();
        error_ = reason ? reason : "cannot be loaded";
        return;
    }
    getCodec_ = reinterpret_cast<GetCodecFunction>(dlsym(module_, "GetCodec"));
    getNumberOfFormats_ = reinterpret_cast<GetNumberOfFormatsFunction>(dlsym(module_, "GetNumberOfFormats"));
    getFormatInfo_ = reinterpret_cast<GetFormatInfoFunction>(dlsym(module_, "GetFormatInfo"));
    if (getCodec_ == nullptr || getNumberOfFormats_ == nullptr || getFormatInfo_ == nullptr)
        error_ = "lacks GetCodec, GetNumberOfFormats or GetFormatInfo";
}

MSDLLCodecLoader::~MSDLLCodecLoader() {
    if (module_ != nullptr) dlclose(module_);
}

bool MSDLLCodecLoader::IsValidImpl() const {
    return module_ != nullptr && getCodec_ != nullptr && getNumberOfFormats_ != nullptr && getFormatInfo_ != nullptr;
}

int MSDLLCodecLoader::GetNumberOfFormats() { return IsValidImpl() ? getNumberOfFormats_() : 0; }

SL::ParamListHolder MSDLLCodecLoader::GetFormatInfo(int index) {
    if (!IsValidImpl()) return {};
    HSLPARAMLIST handle = getFormatInfo_(index);
    SL::ParamListHolder format(handle);
    if (handle != INVALID_SL_HANDLE) SLCloseHandle(handle);
    return format;
}

MTObjects::THolder<IMSRTPCodec> MSDLLCodecLoader::CreateCodec(SL::ParamListHolder format) {
    if (!IsValidImpl()) return {};
    MTObjects::THolder<IMSRTPCodec> codec(getCodec_());
    if (codec.IsEmpty() || !codec->SetParams(format)) return {};
    return codec;
}
