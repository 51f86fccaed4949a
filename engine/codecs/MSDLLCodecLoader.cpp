/*
 * Loads one codec plug-in library and refuses it when its plug-in ABI version is missing, belongs
 * to another library, or differs from the program's; otherwise it looks up three entry points.
 * Each public method checks IsValidImpl first, so a refused or incomplete library gives zero
 * formats, invalid lists and empty codecs. The library stays open until the loader is destroyed.
 */
#include "engine/codecs/MSDLLCodecLoader.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>

#include "engine/mtobjects/PluginAbi.h"

namespace {

// Why a plug-in's binary contract is not ours; empty when it is. Only data
// is read: nothing of the plug-in is called before this says yes.
std::string AbiMismatch(void* module) {
    // Null when no library reachable from the module exports the version symbol; otherwise it
    // points at the exported word, read as a uint32_t.
    const auto* version = static_cast<const uint32_t*>(dlsym(module, MTObjects::kPluginAbiVersionSymbol));
    // dlsym also searches the libraries the plug-in links; the version must
    // be the plug-in's own.
    struct link_map* self = nullptr;
    struct link_map* owner = nullptr;
    Dl_info info;
    if (version != nullptr &&
        (dlinfo(module, RTLD_DI_LINKMAP, &self) != 0 ||
         dladdr1(version, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != self))
        version = nullptr;
    // A missing symbol and one found only in a linked library give this same message.
    if (version == nullptr)
        return std::string("it names no plug-in ABI version (built for version 1, which had none); "
                           "this program takes version ") +
               std::to_string(MTObjects::kPluginAbiVersion);
    if (*version != MTObjects::kPluginAbiVersion)
        return "built for plug-in ABI version " + std::to_string(*version) + "; this program takes version " +
               std::to_string(MTObjects::kPluginAbiVersion);
    return std::string();
}

}  // namespace

MSDLLCodecLoader::MSDLLCodecLoader(const std::string& path) {
    // RTLD_LOCAL: two plug-ins may use the same names for their own symbols.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        const char* reason = dlerror();
        error_ = reason ? reason : "cannot be loaded";
        return;
    }
    // On a mismatch the handle is closed and nulled here, so the destructor does not close it a
    // second time and IsValidImpl stays false.
    error_ = AbiMismatch(module_);
    if (!error_.empty()) {
        abiRefused_ = true;
        dlclose(module_);
        module_ = nullptr;
        return;
    }
    getCodec_ = reinterpret_cast<GetCodecFunction>(dlsym(module_, "GetCodec"));
    getNumberOfFormats_ = reinterpret_cast<GetNumberOfFormatsFunction>(dlsym(module_, "GetNumberOfFormats"));
    getFormatInfo_ = reinterpret_cast<GetFormatInfoFunction>(dlsym(module_, "GetFormatInfo"));
    // A missing entry point keeps the library open but the loader invalid, until the destructor
    // closes it.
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
    // The holder is made before the plug-in's handle is closed; an invalid handle is passed into
    // the holder and never closed.
    SL::ParamListHolder format(handle);
    if (handle != INVALID_SL_HANDLE) SLCloseHandle(handle);
    return format;
}

MTObjects::THolder<IMSRTPCodec> MSDLLCodecLoader::CreateCodec(SL::ParamListHolder format) {
    if (!IsValidImpl()) return {};
    MTObjects::THolder<IMSRTPCodec> codec(getCodec_());
    // A codec that refuses the format in SetParams is dropped, so the caller sees the same empty
    // holder as for a failed creation.
    if (codec.IsEmpty() || !codec->SetParams(format)) return {};
    return codec;
}
