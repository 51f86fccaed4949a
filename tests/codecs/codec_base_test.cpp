// The exported base's own rules, exercised through the built-in G.711 codec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/codecs/G711Codec.h"
#include "engine/codecs/GSMCodec.h"
#include "platform/sl/ParamList.h"

namespace {

using CodecHolder = MTObjects::THolder<G711Codec>;

// Builds a G.711 codec and sets its mode before any format is applied. The mode alone fixes the
// codec's name and default payload id, as the alaw case that reads payload 8 without any
// c_payload_id shows.
CodecHolder MakeCodec(int mode) {
    CodecHolder codec(new G711Codec);
    codec->SetMode(mode);
    return codec;
}

// A format list that always has c_srate and has c_name only when name is non-null, so a null name
// gives a list with no name key at all.
SL::ParamListHolder Format(const char* name, int32_t rate) {
    SL::ParamListHolder list = SL::ParamListHolder::NewList();
    if (name) list.SetString("c_name", name);
    list.SetInt32("c_srate", rate);
    return list;
}

// The payload id comes from c_payload_id and the rate from c_srate, and the lower-case name is
// still accepted as this codec's.
TEST(CodecSetParams, TakesRatePayloadAndFmtpFromItsOwnFormat) {
    auto codec = MakeCodec(G711Codec::kModeUlaw);
    codec->SetAliasID(101);
    SL::ParamListHolder format = Format("pcmu", 8000);
    format.SetInt32("c_payload_id", 96);
    EXPECT_TRUE(codec->SetParams(format));
    EXPECT_EQ(codec->GetPayLoadID(), 96);
    EXPECT_EQ(codec->SampleRate(), 8000);
    EXPECT_EQ(codec->GetAliasID(), 101);  // never touched by SetParams
}

TEST(CodecSetParams, ForeignNameChangesNothing) {
    auto codec = MakeCodec(G711Codec::kModeUlaw);
    SL::ParamListHolder format = Format("PCMA", 16000);
    format.SetInt32("c_payload_id", 96);
    format.SetString("c_fmtp", "x=1");
    // A name that is not this codec's, or no name at all, is refused before anything is taken from
    // the format: rate, payload and fmtp keep the values the ulaw codec started with.
    EXPECT_FALSE(codec->SetParams(format));
    EXPECT_FALSE(codec->SetParams(Format(nullptr, 8000)));
    EXPECT_EQ(codec->SampleRate(), 8000);
    EXPECT_EQ(codec->GetPayLoadID(), 0);
    EXPECT_EQ(codec->getFmtp(), "");
}

TEST(CodecSetParams, MissingPayloadKeepsTheCurrentOne) {
    auto codec = MakeCodec(G711Codec::kModeAlaw);
    // With no c_payload_id in the format, the payload stays at 8, the value the alaw mode gave.
    EXPECT_TRUE(codec->SetParams(Format("PCMA", 8000)));
    EXPECT_EQ(codec->GetPayLoadID(), 8);
}

TEST(CodecSetParams, LongFmtpIsCutTo255AndRefusedByTheBuiltInCodec) {
    auto codec = MakeCodec(G711Codec::kModeUlaw);
    SL::ParamListHolder format = Format("PCMU", 8000);
    const std::string fmtp(300, 'f');
    format.SetString("c_fmtp", fmtp.c_str());
    EXPECT_FALSE(codec->SetParams(format));  // built-in codecs take no fmtp
    EXPECT_EQ(codec->getFmtp(), fmtp.substr(0, 255));

    // A later format without fmtp empties it again.
    EXPECT_TRUE(codec->SetParams(Format("PCMU", 8000)));
    EXPECT_EQ(codec->getFmtp(), "");
}

// Both built-in codecs accept only 8000 Hz; the GSM pair also shows that the name match ignores
// case.
TEST(CodecSetParams, BuiltInCodecsRefuseOtherRates) {
    auto g711 = MakeCodec(G711Codec::kModeUlaw);
    EXPECT_FALSE(g711->SetParams(Format("PCMU", 16000)));
    MTObjects::THolder<GSMCodec> gsm(new GSMCodec);
    EXPECT_FALSE(gsm->SetParams(Format("GSM", 16000)));
    EXPECT_TRUE(gsm->SetParams(Format("gsm", 8000)));
}

TEST(CodecSetParams, InvalidHandleIsRefused) {
    auto codec = MakeCodec(G711Codec::kModeUlaw);
    EXPECT_FALSE(codec->SetParams(INVALID_SL_HANDLE));
}

// One IsTheSame case: two codec modes, the fmtp each side is given, and whether the pair counts as
// the same codec.
struct SamenessCase {
    const char* name;
    int modeA;
    int modeB;
    const char* fmtpA;
    const char* fmtpB;
    bool same;
};

class CodecIsTheSame : public ::testing::TestWithParam<SamenessCase> {};

TEST_P(CodecIsTheSame, ComparesNameRateAndFmtp) {
    const auto& c = GetParam();
    auto a = MakeCodec(c.modeA);
    auto b = MakeCodec(c.modeB);
    SL::ParamListHolder fa = Format(a->GetName(), 8000);
    fa.SetString("c_fmtp", c.fmtpA);
    SL::ParamListHolder fb = Format(b->GetName(), 8000);
    fb.SetString("c_fmtp", c.fmtpB);
    a->SetParams(fa);  // refused by InitCodec when fmtp is set, but the fmtp is kept
    b->SetParams(fb);
    // Counting b's references before the call lets the next check show that the temporary holder
    // built for the argument releases what it took.
    const int before = b->RefCount();
    EXPECT_EQ(a->IsTheSame(MTObjects::THolder<IMSRTPCodec>(b.Get())), c.same);
    EXPECT_EQ(b->RefCount(), before);  // the argument's reference is given back
}

// Modes 0 and 8 are the ulaw and alaw modes. The case-only fmtp pair shows that fmtp is compared
// without regard to case, unlike names.
INSTANTIATE_TEST_SUITE_P(Cases, CodecIsTheSame,
                         ::testing::Values(SamenessCase{"TwoPcmu", 0, 0, "", "", true},
                                           SamenessCase{"PcmuAndPcma", 0, 8, "", "", false},
                                           SamenessCase{"FmtpDiffersInCaseOnly", 0, 0, "Mode=1", "mode=1", true},
                                           SamenessCase{"FmtpDiffers", 0, 0, "mode=1", "mode=2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Names that differ only in case are different codecs.
class NamedCodec : public G711Codec {
public:
    // Keeps the pointer it is given, not a copy, so the string must outlive the codec; the tests
    // pass literals.
    explicit NamedCodec(const char* name) : name_(name) {}
    const char* GetName() const override { return name_; }

private:
    const char* name_;
};

// Both codecs have the same rate and an empty fmtp, so only the name differs. An empty holder
// passed as the argument also gives false.
TEST(CodecIsTheSameNames, CaseCounts) {
    MTObjects::THolder<NamedCodec> upper(new NamedCodec("PCMU"));
    MTObjects::THolder<NamedCodec> lower(new NamedCodec("pcmu"));
    EXPECT_FALSE(upper->IsTheSame(MTObjects::THolder<IMSRTPCodec>(lower.Get())));
    EXPECT_FALSE(upper->IsTheSame(MTObjects::THolder<IMSRTPCodec>()));
}

TEST(CodecCopy, CopiesNumbersAndFmtpButNotOwners) {
    auto codec = MakeCodec(G711Codec::kModeAlaw);
    SL::ParamListHolder format = Format("PCMA", 8000);
    format.SetString("c_fmtp", "keep=me");
    codec->SetParams(format);
    codec->SetAliasID(77);
    // The copy carries alias, payload, fmtp and the mode-dependent name, while the copy itself
    // holds a single reference, the one in its THolder.
    MTObjects::THolder<G711Codec> copy(new G711Codec(*codec));
    EXPECT_EQ(copy->GetAliasID(), 77);
    EXPECT_EQ(copy->GetPayLoadID(), 8);
    EXPECT_EQ(copy->getFmtp(), "keep=me");
    EXPECT_STREQ(copy->GetName(), "PCMA");
    EXPECT_EQ(copy->RefCount(), 1);
}

}  // namespace

namespace {

// Plug-ins are compiled against this layout: the count word, then alias id,
// payload id and rate, then the fmtp buffer.
TEST(CodecAbi, FieldsFollowTheCountWord) {
    MTObjects::THolder<G711Codec> codec(new G711Codec);
    codec->SetMode(G711Codec::kModeAlaw);
    SL::ParamListHolder format = SL::ParamListHolder::NewList();
    format.SetString("c_name", "PCMA");
    format.SetInt32("c_srate", 8000);
    format.SetString("c_fmtp", "abc");
    codec->SetParams(format);
    codec->SetAliasID(101);
    // The codec is viewed through its IMSRTPCodec base, as a plug-in sees it. On a 64-bit build
    // the count word sits at byte 8, alias, payload and rate at bytes 12, 16 and 20, and fmtp
    // starts at byte 24.
    const char* base = reinterpret_cast<const char*>(static_cast<IMSRTPCodec*>(codec.Get()));
    int32_t words[3];
    // memcpy reads the three words without forming an int32_t pointer into the object's bytes.
    std::memcpy(words, base + sizeof(void*) + sizeof(int32_t), sizeof words);
    EXPECT_EQ(words[0], 101);
    EXPECT_EQ(words[1], 8);
    EXPECT_EQ(words[2], 8000);
    EXPECT_STREQ(base + sizeof(void*) + 4 * sizeof(int32_t), "abc");
    // The size must equal the sum of its parts, which rules out padding or any extra member in the
    // base.
    EXPECT_EQ(sizeof(IMSRTPCodec), sizeof(void*) + 4 * sizeof(int32_t) + IMSRTPCodec::kFmtpSize);
}

}  // namespace
