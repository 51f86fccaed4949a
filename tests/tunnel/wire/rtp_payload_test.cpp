// "RTP0" payloads: the key checks a reader needs before using the key, with
// lengths chosen to wrap an unchecked sum, and the writer's refusals.
#include <gtest/gtest.h>

#include "WireBytes.h"
#include "tunnel/wire/ByteOrder.h"
#include "tunnel/wire/RtpPayload.h"

using namespace tunnel::wire;
using wiretest::B;
using wiretest::Bytes;
using wiretest::Cat;

namespace {

// Writes any stated key length K at offset 4, little-endian, so a case can make K disagree with
// the bytes that follow.
Bytes Rtp(uint32_t k, const Bytes& rest) {
    Bytes out = Cat({B("RTP0"), Bytes(4), rest});
    StoreLe32(out.data() + 4, k);
    return out;
}

TEST(RtpPayload, KeyAndDatagramOfAWrittenPayload) {
    const Bytes datagram = B({0x80, 0x00, 0x12, 0x34, 9, 9});
    auto payload = EncodeRtpPayload("10.0.0.5:4000", datagram.data(), datagram.size());
    ASSERT_TRUE(payload);
    EXPECT_EQ(LoadLe32(payload->data() + 4), 14u);
    // The key starts at offset 8, so with K = 14 its NUL sits at 8 + 14 - 1 = 21 and the datagram
    // starts at 22.
    EXPECT_EQ((*payload)[21], 0);
    EXPECT_EQ(Bytes(payload->begin() + 22, payload->end()), datagram);
    auto read = ParseRtpPayload(payload->data(), payload->size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->key, "10.0.0.5:4000");
    EXPECT_EQ(read->datagram, payload->data() + 22);
    EXPECT_EQ(Bytes(read->datagram, read->datagram + read->datagramSize), datagram);
}

struct RtpCase {
    const char* name;
    Bytes payload;
    bool accepted;
    size_t datagramSize;
};

void PrintTo(const RtpCase& c, std::ostream* os) { *os << c.name; }

// 0xFFFFFFF8 added to the key offset 8 wraps to 0 in 32 bits, so an unchecked sum would look in
// range. K = 9 ends the key on '5' instead of a NUL. "JustTheNul" has no colon at all.
std::vector<RtpCase> RtpCases() {
    const Bytes key = Cat({B("1.2.3.4:5"), B({0})});  // K = 10
    return {
        {"KeyFillsThePayload", Rtp(10, key), true, 0},
        {"KeyThenDatagram", Rtp(10, Cat({key, B("abc")})), true, 3},
        {"ZeroLength", Rtp(0, Cat({key, B("abc")})), false, 0},
        {"KeyOneByteLonger", Rtp(11, key), false, 0},
        {"LengthWrapsAddedToTheOffset", Rtp(0xFFFFFFF8u, key), false, 0},
        {"LengthAllOnes", Rtp(0xFFFFFFFFu, key), false, 0},
        {"NoNulAtTheEnd", Rtp(9, key), false, 0},
        {"NoColon", Rtp(8, Cat({B("1.2.3.4"), B({0})})), false, 0},
        {"ColonOnlyAfterAnInnerNul", Rtp(10, Cat({B("1.2.3"), B({0}), B("4:5"), B({0})})), false, 0},
        {"JustTheNul", Rtp(1, B({0})), false, 0},
        {"HeaderOnly", B("RTP0"), false, 0},
        {"WrongTag", Cat({B("Sip0"), Bytes(4), key}), false, 0},
    };
}

class RtpParse : public ::testing::TestWithParam<RtpCase> {};

TEST_P(RtpParse, ChecksTheKeyBeforeUse) {
    const RtpCase& c = GetParam();
    auto read = ParseRtpPayload(c.payload.data(), c.payload.size());
    ASSERT_EQ(read.has_value(), c.accepted);
    if (!read) return;
    EXPECT_EQ(read->datagramSize, c.datagramSize);
    // Whatever follows the key is the datagram, so it always ends exactly at the payload's end.
    EXPECT_EQ(read->datagram + read->datagramSize, c.payload.data() + c.payload.size());
}

INSTANTIATE_TEST_SUITE_P(Table, RtpParse, ::testing::ValuesIn(RtpCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtpPayload, WriterRefusesWhatAReaderWouldDrop) {
    // 2048 bytes is the largest datagram the writer accepts, and one byte more is refused.
    const Bytes datagram(2048, 1);
    EXPECT_TRUE(EncodeRtpPayload("1.2.3.4:5", datagram.data(), datagram.size()));
    EXPECT_FALSE(EncodeRtpPayload("1.2.3.4:5", datagram.data(), datagram.size() + 1));
    // An empty key, a key without a colon, and a key with an inner NUL are refused, each matching
    // a refusal case of the parser above.
    EXPECT_FALSE(EncodeRtpPayload("", datagram.data(), 4));
    EXPECT_FALSE(EncodeRtpPayload("1.2.3.4", datagram.data(), 4));
    EXPECT_FALSE(EncodeRtpPayload(std::string_view("1.2\0.3:5", 8), datagram.data(), 4));
}

}  // namespace
