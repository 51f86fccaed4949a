// Feeds every reader of peer bytes a corpus of good tunnel streams and
// payloads, a few thousand fixed-seed mutations of it (the same every run),
// and a bounded fuzzing run with a new seed each time. Run under the
// sanitizer presets this finds reads past a buffer; the readers' own
// promises are checked inside WireFuzzOne.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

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

// One to six edits of the kinds that break readers: bytes overwritten or
// flipped, runs cut out or put in, the tail cut off, an extreme length.
void Mutate(Bytes& m, std::mt19937& rng) {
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
}

// A stream of a few frames, each a corpus entry, a random blob or a cut-off
// piece of one, so that mutations land on frame boundaries in new places.
Bytes RandomStream(const std::vector<Bytes>& corpus, std::mt19937& rng) {
    std::vector<Bytes> payloads;
    const int frames = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < frames; ++f) {
        Bytes p;
        switch (rng() % 3) {
        case 0: p = corpus[rng() % corpus.size()]; break;
        case 1: p.resize(rng() % 300); for (uint8_t& b : p) b = static_cast<uint8_t>(rng()); break;
        default: p = corpus[rng() % corpus.size()]; p.resize(p.size() / (1 + rng() % 4)); break;
        }
        if (!p.empty()) payloads.push_back(std::move(p));
    }
    return Framed(payloads);
}

uint32_t EnvNumber(const char* name, uint32_t otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : otherwise;
}

TEST(WireFuzz, CorpusAndSeededMutations) {
    const std::vector<Bytes> corpus = Corpus();
    for (const Bytes& c : corpus) Feed(c);
    std::mt19937 rng(20261212);
    for (int i = 0; i < 6000; ++i) {
        Bytes m = corpus[rng() % corpus.size()];
        Mutate(m, rng);
        Feed(m);
    }
}

// A fuzzing run with a new seed each time, bounded by an input count and by
// wall-clock time so that a slow sanitizer build on a loaded machine still
// finishes soon (it then simply tries fewer inputs). A reader that breaks a
// promise aborts the process; the seed printed first replays the run:
// TEVRA_FUZZ_SEED=<seed>. TEVRA_FUZZ_SECONDS lengthens a run by hand.
TEST(WireFuzz, BoundedRunWithAFreshSeed) {
    const uint32_t seed = EnvNumber("TEVRA_FUZZ_SEED", std::random_device{}());
    const uint32_t seconds = EnvNumber("TEVRA_FUZZ_SECONDS", 3);
    std::fprintf(stderr, "wire fuzz seed %u (replay with TEVRA_FUZZ_SEED=%u)\n", seed, seed);
    std::fflush(stderr);
    RecordProperty("seed", std::to_string(seed));

    const std::vector<Bytes> corpus = Corpus();
    std::mt19937 rng(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    constexpr int kMostInputs = 1000000;
    int inputs = 0;
    while (inputs < kMostInputs && (inputs % 256 != 0 || std::chrono::steady_clock::now() < deadline)) {
        Bytes m = rng() % 2 ? corpus[rng() % corpus.size()] : RandomStream(corpus, rng);
        // Mutations stack up now and then, to get further from the corpus.
        for (uint32_t rounds = 1 + (rng() % 4 == 0 ? rng() % 4 : 0); rounds > 0; --rounds) Mutate(m, rng);
        Feed(m);
        ++inputs;
    }
    RecordProperty("inputs", inputs);
}

}  // namespace
