#pragma once
// The codec factory: the built-in PCMU, PCMA and GSM formats first, then the
// formats of the plug-ins in the program's codec folder.
#include <string>
#include <vector>

#include "engine/codecs/IMSRTPCodecFactory.h"
#include "engine/codecs/IRTPCodecLoader.h"
#include "engine/mtobjects/LockedMap.h"

class IMSRTPCodecFactoryImpl : public IMSRTPCodecFactory {
public:
    // The process-wide factory, made on first use; its plug-ins come from
    // CodecFolder(). Made once, whatever the number of threads asking.
    static MTObjects::THolder<IMSRTPCodecFactoryImpl> Instance();
    // <program data folder>/codecs: the only place plug-ins are loaded from.
    static std::string CodecFolder();

    // A factory of its own over the given plug-in folder (tests; an empty
    // text loads no plug-in).
    explicit IMSRTPCodecFactoryImpl(const std::string& codecFolder);
    IMSRTPCodecFactoryImpl(const IMSRTPCodecFactoryImpl&) = delete;
    IMSRTPCodecFactoryImpl& operator=(const IMSRTPCodecFactoryImpl&) = delete;

    SL::ParamListHolder FindFormat(SL::ParamListHolder query) override;
    SL::ParamListHolder GetFormat(int index) override;
    MTObjects::THolder<IMSRTPCodec> CreateCodec(SL::ParamListHolder format) override;
    int GetFormatCount() override;

protected:
    // Plug-in codecs must be gone before the factory: its loaders hold their code.
    ~IMSRTPCodecFactoryImpl() override;

private:
    void AddLoader(MTObjects::THolder<IRTPCodecLoader> loader, const std::string& key);
    void LoadPlugins(const std::string& folder);
    void LoadPlugin(const std::string& path);

    // Written only by the constructor; read without a lock afterwards.
    std::vector<SL::ParamListHolder> formats_;
    MTObjects::LockedMap<std::string, IRTPCodecLoader> loaders_;
};
