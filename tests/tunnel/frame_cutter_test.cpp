#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tunnel/conn/FrameCutter.h"
#include "tunnel/wire/FrameReader.h"

using tunnel::FrameCutter;
using Bytes = std::vector<uint8_t>;

namespace {

struct Fed {
    std::vector<Bytes> payloads;
    bool broken = false;
};

// Feeds the stream the way the receiver does, each read at most `nextPiece()`
// bytes (and never more than the cutter has room for), cutting after each.
Fed FeedInPieces(const Bytes& stream, const std::function<size_t()>& nextPiece) {
    FrameCutter cutter;
    Fed fed;
    for (size_t at = 0; at < stream.size();) {
        size_t take = std::min({nextPiece(), stream.size() - at, cutter.room()});
        std::memcpy(cutter.space(), stream.data() + at, take);
        cutter.received(take);
        at += take;
        const uint8_t* payload;
        size_t size;
        FrameCutter::Cut cut;
        while ((cut = cutter.next(payload, size)) == FrameCutter::Cut::Frame) fed.payloads.emplace_back(payload, payload + size);
        if (cut == FrameCutter::Cut::Broken) {
            fed.broken = true;
            break;
        }
    }
    return fed;
}

Bytes Framed(const std::vector<Bytes>& payloads) {
    Bytes out;
    for (const Bytes& p : payloads) tunnel::wire::AppendFrame(out, p.data(), p.size());
    return out;
}

}  // namespace

TEST(TunnelFrameCutter, CutsTheSameFramesWhateverPiecesTheStreamArrivesIn) {
    // Sizes around the header, the buffers' inline size and the largest frame;
    // more than the cutter holds at once, so its space is reused many times.
    std::mt19937 rng(3);
    std::vector<Bytes> payloads;
    for (int round = 0; round < 3; ++round) {
        for (size_t size : {1, 4, 5, 196, 2048, 2049, 65535, 3, 65534}) {
            Bytes p(size);
            for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
            payloads.push_back(std::move(p));
        }
    }
    Bytes stream = Framed(payloads);
    const Bytes emptyFrame{0x00, 0x00, 0xFF, 0xFF};  // yields nothing
    stream.insert(stream.begin() + 4 + 1, emptyFrame.begin(), emptyFrame.end());
    stream.insert(stream.end(), emptyFrame.begin(), emptyFrame.end());

    size_t cycle = 0;
    std::mt19937 pieces(5);
    const std::pair<const char*, std::function<size_t()>> ways[] = {
        {"as much as fits", [] { return SIZE_MAX; }},
        {"one byte at a time", [] { return size_t{1}; }},
        {"pieces of 1 to 7 bytes", [&] { return 1 + cycle++ % 7; }},
        {"header-sized pieces", [] { return size_t{4}; }},
        {"random pieces", [&] { return 1 + pieces() % 70000; }},
    };
    for (const auto& [what, nextPiece] : ways) {
        SCOPED_TRACE(what);
        Fed fed = FeedInPieces(stream, nextPiece);
        EXPECT_FALSE(fed.broken);
        EXPECT_TRUE(fed.payloads == payloads) << fed.payloads.size() << " payloads cut";
    }
}

TEST(TunnelFrameCutter, KnowsWhenAPayloadIsDue) {
    FrameCutter cutter;
    const Bytes stream = Framed({Bytes{'a', 'b', 'c'}});
    const uint8_t* payload;
    size_t size;
    std::memcpy(cutter.space(), stream.data(), 3);
    cutter.received(3);
    EXPECT_EQ(cutter.next(payload, size), FrameCutter::Cut::NeedMore);
    EXPECT_FALSE(cutter.inPayload());  // a silent peer here is gone after the silence limit
    std::memcpy(cutter.space(), stream.data() + 3, 2);
    cutter.received(2);
    EXPECT_EQ(cutter.next(payload, size), FrameCutter::Cut::NeedMore);
    EXPECT_TRUE(cutter.inPayload());  // the rest of a started frame gets the socket patience
    std::memcpy(cutter.space(), stream.data() + 5, 2);
    cutter.received(2);
    ASSERT_EQ(cutter.next(payload, size), FrameCutter::Cut::Frame);
    EXPECT_EQ(Bytes(payload, payload + size), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(cutter.next(payload, size), FrameCutter::Cut::NeedMore);
    EXPECT_FALSE(cutter.inPayload());
}

// Against the wire layer's stream reader on broken and odd streams: the same
// payloads in the same order, and a broken stream found at the same point.
TEST(TunnelFrameCutter, AgreesWithTheWireReaderOnMutatedStreams) {
    std::mt19937 rng(17);
    for (int i = 0; i < 600; ++i) {
        std::vector<Bytes> payloads(1 + rng() % 6);
        for (Bytes& p : payloads) {
            p.resize(1 + (rng() % 40 == 0 ? rng() % 65535 : rng() % 300));
            const uint32_t salt = rng();
            for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<uint8_t>(salt + j * 13);
        }
        Bytes stream = Framed(payloads);
        for (int edits = static_cast<int>(rng() % 4); edits > 0; --edits) stream[rng() % stream.size()] = static_cast<uint8_t>(rng());
        if (rng() % 3 == 0) stream.resize(rng() % stream.size());

        tunnel::wire::FrameReader reader;
        reader.Feed(stream.data(), stream.size());
        Fed expected;
        for (Bytes p; reader.Next(p);) expected.payloads.push_back(p);
        expected.broken = reader.Broken();

        Fed fed = FeedInPieces(stream, [&] { return 1 + rng() % 512; });
        ASSERT_EQ(fed.broken, expected.broken) << "stream " << i;
        ASSERT_TRUE(fed.payloads == expected.payloads) << "stream " << i;
    }
}
