/*
 * Checks that the catalog names PCMU, PCMA and GSM among its codecs and returns an empty name for
 * any index outside the list.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/EngineCodecCatalog.h"

TEST(EngineCodecCatalog, OffersTheBuiltInCodecsByName) {
    EngineCodecCatalog catalog;
    ASSERT_GE(catalog.GetCodecCount(), 3);
    std::vector<std::string> names;
    for (int i = 0; i < catalog.GetCodecCount(); ++i) names.push_back(catalog.GetCodecName(i));
    for (const char* builtIn : {"PCMU", "PCMA", "GSM"})
        EXPECT_NE(std::find(names.begin(), names.end(), builtIn), names.end()) << builtIn;
    EXPECT_EQ(catalog.GetCodecName(catalog.GetCodecCount()), "");
    EXPECT_EQ(catalog.GetCodecName(-1), "");
}
