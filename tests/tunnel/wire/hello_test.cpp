// The hello's byte layout both ways, and which received payloads read as a hello.
#include <gtest/gtest.h>

#include "WireBytes.h"
#include "tunnel/wire/ByteOrder.h"
#include "tunnel/wire/Hello.h"

using namespace tunnel::wire;
using wiretest::B;
using wiretest::Bytes;
using wiretest::Cat;

namespace {

// Each field gets distinct byte values, so the expected bytes below show where the field sits and
// that it is little-endian.
Hello Sample(std::string name) {
    Hello h;
    h.id = 123456;
    h.proof = {0x11223344, 0x55667788};
    h.proofTime = 0xA1B2C3D4;
    h.nonce = 0x0102030405060708ull;
    h.name = std::move(name);
    return h;
}

TEST(HelloLayout, FieldsSitAtTheirOffsets) {
    Bytes out = EncodeHello(Sample("east"));
    // Offsets as encoded: tag at 0, ID at 4, proof words at 8, reserved at 16, proof time at 20,
    // nonce at 24, name length at 32, then the name and a NUL.
    const Bytes expected = Cat({B("YSMA"), B({0x40, 0xE2, 0x01, 0x00}),  // 123456
                                B({0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}),
                                B({0, 0, 0, 0}),                          // reserved word
                                B({0xD4, 0xC3, 0xB2, 0xA1}),              // proof time
                                B({8, 7, 6, 5, 4, 3, 2, 1}),              // nonce
                                B({4}), B("east"), B({0})});
    EXPECT_EQ(out, expected);
}

TEST(HelloLayout, NameLengthsAtTheEdges) {
    struct Case {
        size_t nameLength;
        size_t sentLength;
    } cases[] = {{0, 0}, {1, 1}, {200, 200}, {255, 255}, {300, 255}};
    for (const Case& c : cases) {
        Bytes out = EncodeHello(Sample(std::string(c.nameLength, 'n')));
        // The size is 32 fixed bytes plus the length byte and the NUL plus the name. A 4-byte name
        // gives 38, and a 300-byte name is sent as 255 because its length must fit in one byte.
        ASSERT_EQ(out.size(), c.sentLength + 34) << c.nameLength;
        EXPECT_EQ(out[32], c.sentLength);
        EXPECT_EQ(out.back(), 0);
        auto back = ParseHello(out.data(), out.size());
        ASSERT_TRUE(back) << c.nameLength;
        EXPECT_EQ(back->name, std::string(c.sentLength, 'n'));
        EXPECT_EQ(back->id, 123456u);
        EXPECT_EQ(back->proof, Sample("").proof);
        EXPECT_EQ(back->proofTime, 0xA1B2C3D4u);
        EXPECT_EQ(back->nonce, 0x0102030405060708ull);
    }
}

struct ParseCase {
    const char* name;
    Bytes payload;
    bool accepted;
    const char* helloName;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Only the length byte at offset 32 changes, so the parser reads that many name bytes, as the "we"
// case shows, or refuses when they run past the end.
Bytes WithLength(Bytes hello, uint8_t n) {
    hello[32] = n;
    return hello;
}

// "west" makes a 38-byte hello, so a length of 6 would need bytes 33 through 38 and run one past
// the end. 33 bytes still hold a zero length, but 32 bytes lack the length byte.
std::vector<ParseCase> ParseCases() {
    const Bytes good = EncodeHello(Sample("west"));
    const Bytes empty = EncodeHello(Sample(""));
    Bytes wrongTag = good;
    wrongTag[0] = 'X';
    return {
        {"Good", good, true, "west"},
        {"NoNameWithNul", empty, true, ""},
        {"NoNameNoNul33Bytes", Bytes(empty.begin(), empty.begin() + 33), true, ""},
        {"NameWithoutItsNul", Bytes(good.begin(), good.end() - 1), true, "west"},
        {"Only32Bytes", Bytes(good.begin(), good.begin() + 32), false, ""},
        {"LengthOnePastTheEnd", WithLength(good, 6), false, ""},
        {"LengthFarPastTheEnd", WithLength(good, 255), false, ""},
        {"ShorterLengthTakesThatMuch", WithLength(good, 2), true, "we"},
        {"WrongTag", wrongTag, false, ""},
        {"KeepAlive", B("LAPK"), false, ""},
        {"Nothing", Bytes(), false, ""},
    };
}

class HelloParse : public ::testing::TestWithParam<ParseCase> {};

// A name without its NUL is still accepted, so acceptance rests on the stated length fitting the
// payload.
TEST_P(HelloParse, AcceptsOnlyWhatHoldsItsName) {
    const ParseCase& c = GetParam();
    auto hello = ParseHello(c.payload.data(), c.payload.size());
    ASSERT_EQ(hello.has_value(), c.accepted);
    if (hello) {
        EXPECT_EQ(hello->name, c.helloName);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HelloParse, ::testing::ValuesIn(ParseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A null pointer is refused even when a size is claimed.
TEST(HelloParse, NullPayloadIsNoHello) { EXPECT_FALSE(ParseHello(nullptr, 40)); }

}  // namespace
