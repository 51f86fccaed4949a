// Frames on the tunnel stream: header encoding and checking, the keep-alive
// bytes, size limits, and cutting a stream into payloads however it arrives.
#include <gtest/gtest.h>

#include <random>

#include "WireBytes.h"
#include "tunnel/wire/Frame.h"
#include "tunnel/wire/FrameReader.h"
#include "tunnel/wire/PacketTag.h"
#include "tunnel/wire/SipPayload.h"

using namespace tunnel::wire;
using wiretest::B;
using wiretest::Bytes;
using wiretest::Cat;

namespace {

TEST(FrameHeader, EncodesLengthAndComplementOrRefuses) {
    struct Case {
        size_t size;
        std::optional<Bytes> header;
    } cases[] = {
        {1, B({0x01, 0x00, 0xFE, 0xFF})},
        {196, B({0xC4, 0x00, 0x3B, 0xFF})},
        {0x1234, B({0x34, 0x12, 0xCB, 0xED})},
        {65535, B({0xFF, 0xFF, 0x00, 0x00})},
        {0, std::nullopt},      // never sent
        {65536, std::nullopt},  // would wrap to 0
        {65536 + 196, std::nullopt},
    };
    for (const Case& c : cases) {
        auto header = EncodeFrameHeader(c.size);
        ASSERT_EQ(header.has_value(), c.header.has_value()) << c.size;
        if (!header) continue;
        EXPECT_EQ(Bytes(header->begin(), header->end()), *c.header) << c.size;
        EXPECT_EQ(DecodeFrameHeader(header->data()), c.size);
    }
}

TEST(FrameHeader, HalvesThatAreNotComplementsAreRefused) {
    for (const Bytes& h : {B({0x04, 0x00, 0x00, 0x00}), B({0x04, 0x00, 0xFB, 0xFE}), B({0x00, 0x00, 0x00, 0x00}),
                           B({0xFF, 0xFF, 0xFF, 0xFF}), B({0x04, 0x00, 0xFB, 0x7F})})
        EXPECT_FALSE(DecodeFrameHeader(h.data()).has_value()) << int(h[0]) << "," << int(h[2]);
    EXPECT_EQ(DecodeFrameHeader(B({0x00, 0x00, 0xFF, 0xFF}).data()), 0);  // an empty frame is well formed
}

TEST(KeepAlive, IsExactlyTheEightGivenBytesAndAnOrdinaryFrame) {
    EXPECT_EQ(Bytes(kKeepAliveFrame.begin(), kKeepAliveFrame.end()),
              B({0x04, 0x00, 0xFB, 0xFF, 0x4C, 0x41, 0x50, 0x4B}));
    Bytes framed;
    ASSERT_TRUE(AppendFrame(framed, kKeepAlivePayload.data(), kKeepAlivePayload.size()));
    EXPECT_EQ(framed, Bytes(kKeepAliveFrame.begin(), kKeepAliveFrame.end()));
    EXPECT_EQ(ReadTag(kKeepAlivePayload.data(), kKeepAlivePayload.size()), kTagKeepAlive);
}

TEST(AppendFrame, OversizedPayloadIsRefusedAndNothingIsWritten) {
    Bytes out = B({0xAA});
    Bytes big(65536, 'x');
    EXPECT_FALSE(AppendFrame(out, big.data(), big.size()));
    EXPECT_EQ(out, B({0xAA}));
    // The largest SIP message that fits is framed; one byte more is refused before framing.
    std::string message(kMaxSipMessage, 'm');
    auto payload = EncodeSipPayload(message);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(AppendFrame(out, payload->data(), payload->size()));
    EXPECT_EQ(out.size(), 1 + 4 + 65535u);
    EXPECT_FALSE(EncodeSipPayload(message + "m"));
}

struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> payloads;
    bool broken;
    bool atBoundary;  // at the end, with nothing of a frame pending
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const Bytes kSip = B("Sip0INVITE");
const Bytes kSipFrame = Cat({B({10, 0, 0xF5, 0xFF}), kSip});
const Bytes kKeepAlive(kKeepAliveFrame.begin(), kKeepAliveFrame.end());

std::vector<StreamCase> StreamCases() {
    return {
        {"TwoFramesBackToBack", Cat({kSipFrame, kKeepAlive}), {kSip, B("LAPK")}, false, true},
        {"EmptyFrameDeliversNothingAndReadingGoesOn", Cat({B({0, 0, 0xFF, 0xFF}), kKeepAlive}), {B("LAPK")}, false,
         true},
        {"BrokenHeaderStopsEverythingAfterIt", Cat({kKeepAlive, B({0x04, 0x00, 0x00, 0x00}), kKeepAlive}),
         {B("LAPK")}, true, true},
        {"ShortHeaderWaits", B({0x04, 0x00, 0xFB}), {}, false, false},
        {"ShortPayloadWaits", Cat({kKeepAlive, B({0x04, 0x00, 0xFB, 0xFF, 'L', 'A'})}), {B("LAPK")}, false, false},
        // A length larger than what follows swallows the next frame as payload: the
        // header cannot be checked against the content, only against its complement.
        {"LyingLengthSwallowsTheNextFrame", Cat({B({0x0C, 0x00, 0xF3, 0xFF}), B("LAPK"), kKeepAlive}),
         {Cat({B("LAPK"), kKeepAlive})}, false, true},
        {"LyingLengthBeyondTheStreamWaits", Cat({B({0x00, 0x01, 0xFF, 0xFE}), kSip}), {}, false, false},
        {"MaximalFrame", Cat({B({0xFF, 0xFF, 0x00, 0x00}), Bytes(65535, 0x5A)}), {Bytes(65535, 0x5A)}, false, true},
    };
}

class FrameStream : public ::testing::TestWithParam<StreamCase> {};

// The same payloads come out whether the stream arrives whole, byte by byte
// or in random pieces.
TEST_P(FrameStream, YieldsThePayloadsInAnyPieces) {
    const StreamCase& c = GetParam();
    std::mt19937 rng(7);
    for (int split : {0, 1, 2}) {
        FrameReader reader;
        size_t at = 0;
        while (at < c.stream.size() && !reader.Broken()) {
            size_t piece = split == 0 ? c.stream.size() - at : split == 1 ? 1 : 1 + rng() % 700;
            piece = std::min(piece, c.stream.size() - at);
            size_t used = reader.Feed(c.stream.data() + at, piece);
            if (!reader.Broken()) {
                EXPECT_EQ(used, piece);
            }
            at += used;
        }
        std::vector<Bytes> got;
        for (Bytes p; reader.Next(p);) got.push_back(p);
        EXPECT_EQ(got, c.payloads) << "split " << split;
        EXPECT_EQ(reader.Broken(), c.broken) << "split " << split;
        EXPECT_EQ(reader.AtFrameBoundary(), c.atBoundary) << "split " << split;
        if (c.broken) {
            // Nothing after the broken header was taken, and nothing more is.
            EXPECT_LT(at, c.stream.size());
            EXPECT_EQ(reader.Feed(kKeepAlive.data(), kKeepAlive.size()), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FrameStream, ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
