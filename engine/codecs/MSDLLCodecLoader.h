#pragma once
// The loader of one codec plug-in (.so): it keeps the library loaded for as
// long as the loader lives, and with it the code of every codec it made.
#include <string>

#include "engine/codecs/IRTPCodecLoader.h"

class MSDLLCodecLoader : public IRTPCodecLoader {
public:
    // The plug-in's entry points; see engine/mtobjects/PluginAbi.h.
    using GetCodecFunction = IMSRTPCodec* (*)();
    using GetNumberOfFormatsFunction = int (*)();
    using GetFormatInfoFunction = HSLPARAMLIST (*)(int);

    // Loads the library at path (an absolute path; never searched for).
    explicit MSDLLCodecLoader(const std::string& path);
    MSDLLCodecLoader(const MSDLLCodecLoader&) = delete;
    MSDLLCodecLoader& operator=(const MSDLLCodecLoader&) = delete;

    // True when the library loaded, was built for our plug-in ABI version,
    // and all three entry points were found.
    bool IsValidImpl() const override;
    MTObjects::THolder<IMSRTPCodec> CreateCodec(SL::ParamListHolder format) override;
    int GetNumberOfFormats() override;
    SL::ParamListHolder GetFormatInfo(int index) override;

    // Why the library was not usable; empty when it is.
    const std::string& Error() const { return error_; }
    // It was built for another plug-in ABI, and none of it was called.
    bool AbiRefused() const { return abiRefused_; }

protected:
    ~MSDLLCodecLoader() override;

private:
    void* module_ = nullptr;
    GetCodecFunction getCodec_ = nullptr;
    GetNumberOfFormatsFunction getNumberOfFormats_ = nullptr;
    GetFormatInfoFunction getFormatInfo_ = nullptr;
    std::string error_;
    bool abiRefused_ = false;
};
