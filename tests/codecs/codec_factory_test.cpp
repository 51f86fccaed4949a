/*
 * Exercises the codec factory's built-in formats with a codec folder that yields no plug-ins, as
 * the count of three confirms. GetFormat indexes the formats in a fixed order, and FindFormat
 * looks one up by name and rate and hands back a copy. CreateCodec builds a fresh codec for a
 * matching format, or gives an empty holder when the name is unknown or the codec refuses the
 * format.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/codecs/G711Codec.h"
#include "engine/codecs/IMSRTPCodecFactoryImpl.h"

namespace {

// A lookup list holding just c_name and c_srate, the form FindFormat and CreateCodec receive.
SL::ParamListHolder Query(const char* name, int32_t rate) {
    SL::ParamListHolder list = SL::ParamListHolder::NewList();
    list.SetString("c_name", name);
    list.SetInt32("c_srate", rate);
    return list;
}

class BuiltInFactory : public ::testing::Test {
protected:
    MTObjects::THolder<IMSRTPCodecFactoryImpl> factory{new IMSRTPCodecFactoryImpl("/nonexistent/tevra/codecs")};
};

TEST_F(BuiltInFactory, OffersPcmuPcmaGsmInThatOrder) {
    struct Expected {
        const char* name;
        int payload;
    } expected[] = {{"PCMU", 0}, {"PCMA", 8}, {"GSM", 3}};
    ASSERT_EQ(factory->GetFormatCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SL::ParamListHolder format = factory->GetFormat(i);
        // The holder's operator! is true for an empty result, so this asserts that a format exists
        // at each index.
        ASSERT_FALSE(!format);
        EXPECT_STREQ(format.GetString("c_name"), expected[i].name);
        EXPECT_EQ(format.GetInt32("c_payload_id"), expected[i].payload);
        EXPECT_EQ(format.GetInt32("c_srate"), 8000);
    }
    EXPECT_STREQ(factory->GetFormat(factory->GetFormatCount() - 1).GetString("c_name"), "GSM");
    // One past the last index and a negative index both give an empty holder.
    EXPECT_TRUE(!factory->GetFormat(factory->GetFormatCount()));
    EXPECT_TRUE(!factory->GetFormat(-1));
}

TEST_F(BuiltInFactory, FindFormatIgnoresCaseButNotRate) {
    SL::ParamListHolder found = factory->FindFormat(Query("pcmu", 8000));
    ASSERT_FALSE(!found);
    EXPECT_STREQ(found.GetString("c_name"), "PCMU");
    EXPECT_TRUE(!factory->FindFormat(Query("pcmu", 16000)));
    EXPECT_TRUE(!factory->FindFormat(Query("G729", 8000)));
    // A list with no c_name matches nothing.
    EXPECT_TRUE(!factory->FindFormat(SL::ParamListHolder::NewList()));
    // The result is a copy: changing it leaves the registered format alone.
    found.SetInt32("c_payload_id", 99);
    EXPECT_EQ(factory->GetFormat(0).GetInt32("c_payload_id"), 0);
}

// A CreateCodec case: the name queried (null leaves c_name out), the codec name expected back, and
// its payload and alias ids, which are equal for every built-in.
struct CreateCase {
    const char* name;
    const char* query;
    const char* codecName;  // null: no codec
    int payload;
    int alias;
};

class FactoryCreateCodec : public BuiltInFactory, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(FactoryCreateCodec, MakesTheCodecOfTheNamedFormat) {
    const auto& c = GetParam();
    SL::ParamListHolder format = SL::ParamListHolder::NewList();
    if (c.query) format.SetString("c_name", c.query);
    format.SetInt32("c_srate", 8000);
    MTObjects::THolder<IMSRTPCodec> codec = factory->CreateCodec(format);
    if (c.codecName == nullptr) {
        EXPECT_TRUE(codec.IsNull());
        return;
    }
    ASSERT_FALSE(codec.IsEmpty());
    EXPECT_STREQ(codec->GetName(), c.codecName);
    EXPECT_EQ(codec->GetPayLoadID(), c.payload);
    EXPECT_EQ(codec->GetAliasID(), c.alias);
    // The returned holder is the codec's only owner, so its count is one.
    EXPECT_EQ(codec->RefCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FactoryCreateCodec,
                         ::testing::Values(CreateCase{"GsmInLowerCase", "gsm", "GSM", 3, 3},
                                           CreateCase{"Pcma", "PCMA", "PCMA", 8, 8},
                                           CreateCase{"Pcmu", "Pcmu", "PCMU", 0, 0},
                                           CreateCase{"Unknown", "G729", nullptr, 0, 0},
                                           CreateCase{"NoName", nullptr, nullptr, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuiltInFactory, CodecRefusingTheFormatGivesNothing) {
    // The name matches PCMU, but the codec refuses 16000 Hz, so creation gives an empty holder.
    EXPECT_TRUE(factory->CreateCodec(Query("PCMU", 16000)).IsNull());
}

}  // namespace
