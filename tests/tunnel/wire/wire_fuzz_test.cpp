// Replays a corpus of good tunnel streams and payloads, and a few thousand
// seeded mutations of it, through every reader of peer bytes. Run under the
// sanitizer presets this finds reads past a buffer; the readers' own
// promises are checked inside WireFuzzOne.
#include <gtest/gtest.h>

#include <random>

#include "WireFuzz.h"
#include "tunnel/wire/Frame.h"
#include "tunnel/wire/HelloProof.h"
#include "tunnel/wire/RtpPayload.h"
#include "tunnel/wire/SipPayload.h"

using namespace tunnel::wire;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Framed(const std::vector<Bytes>& payloads) {
    Bytes out;
    for (const Bytes& p : payloads) AppendFrame(out, p.data(), p.size());
    return out;
}

std::vector<Bytes> Corpus() {
    auto hello = MakeHello(123456, "east-bridge", "pw", 1797120000);
    Bytes helloBytes = hello ? EncodeHello(*hello) : Bytes();
    Bytes datagram(172, 0x80);
    Bytes rtp = *EncodeRtpPayload("192.168.17.4:10002", datagram.data(), datagram.size());
    Bytes sip = *EncodeSipPayload(
        "INVITE sip:200@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK1\r\n"
        "Call-ID: a@b\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
    Bytes keepAlive(kKeepAlivePayload.begin(), kKeepAlivePayload.end());
    return {
        helloBytes,
        rtp,
        sip,
        Framed({helloBytes, keepAlive, sip, rtp, keepAlive}),
        Framed({rtp, rtp, rtp}),
        Framed({Bytes(1, 0), helloBytes}),
        Bytes(kKeepAliveFrame.begin(), kKeepAliveFrame.end()),
    };
}

void Feed(const Bytes& input) { WireFuzzOne(input.data(), input.size()); }

TEST(WireFuzz, CorpusAndSeededMutations) {
    const std::vector<Bytes> corpus = Corpus();
    for (const Bytes& c : corpus) Feed(c);
    std::mt19937 rng(20261212);
    for (int i = 0; i < 6000; ++i) {
        Bytes m = corpus[rng() % corpus.size()];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !m.empty(); ++e) {
            const size_t at = rng() % m.size();
            switch (rng() % 6) {
            case 0: m[at] = static_cast<uint8_t>(rng()); break;
            case 1: m[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 2: m.erase(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(std::min(m.size(), at + 1 + rng() % 16))); break;
            case 3: m.insert(m.begin() + static_cast<long>(at), 1 + rng() % 32, static_cast<uint8_t>(rng())); break;
            case 4: m.resize(at); break;
            default: {
                // Lengths are where readers go wrong: write an extreme one.
                static const uint32_t extremes[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF8};
                const uint32_t v = extremes[rng() % std::size(extremes)];
                for (size_t b = 0; b < 4 && at + b < m.size(); ++b) m[at + b] = static_cast<uint8_t>(v >> (8 * b));
            }
            }
        }
        Feed(m);
    }
}

}  // namespace
