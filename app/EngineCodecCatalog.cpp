/*
 * Forwards the catalog calls unchanged to the codec factory's global functions.
 */
#include "app/EngineCodecCatalog.h"

#include "engine/codecs/IMSRTPCodecFactory.h"
#include "engine/mtobjects/IBizCallFactory.h"

int EngineCodecCatalog::GetCodecCount() const { return ::GetCodecCount(); }

std::string EngineCodecCatalog::GetCodecName(int index) const { return ::GetCodecName(index); }
