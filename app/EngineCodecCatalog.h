#pragma once
// The codec catalog the program hands to the settings store: the formats the
// codec factory offers (built-in codecs first, then plug-ins).
#include "app/ICodecCatalog.h"

class EngineCodecCatalog : public ICodecCatalog {
public:
    int GetCodecCount() const override;
    std::string GetCodecName(int index) const override;
};
