/*
 * Runs one fuzz input through the wire readers and aborts the process when a result breaks the
 * reader's own bounds. WireFuzzOne first reads the whole input as a single payload. It then feeds
 * the input to a FrameReader in pieces whose sizes come from its first byte, and reads each
 * payload the reader yields in the same way. ReadPayload tries the hello, RTP and SIP readers on
 * the same bytes independently, so one input may satisfy several of them.
 */
#include "WireFuzz.h"

#include <cstdlib>
#include <vector>

#include "tunnel/wire/FrameReader.h"
#include "tunnel/wire/Hello.h"
#include "tunnel/wire/HelloProof.h"
#include "tunnel/wire/RtpPayload.h"
#include "tunnel/wire/SipPayload.h"

using namespace tunnel::wire;

namespace {

// std::abort works whether or not NDEBUG is set, so the checks also stop release builds.
void Require(bool condition) {
    if (!condition) std::abort();
}

void ReadPayload(const uint8_t* p, size_t size) {
    if (auto hello = ParseHello(p, size)) {
        Require(hello->name.size() <= kMaxHelloName && kHelloNameOffset + hello->name.size() <= size);
        // What the accepting end does with a hello: check its proof.
        HelloVerifier verifier(300, 8);
        (void)verifier.Check(*hello, "pw", 1797120000);
        // A hello read back from its own encoding is the same hello.
        std::vector<uint8_t> again = EncodeHello(*hello);
        auto reread = ParseHello(again.data(), again.size());
        Require(reread && reread->name == hello->name && reread->id == hello->id && reread->proof == hello->proof &&
                reread->nonce == hello->nonce && reread->proofTime == hello->proofTime);
    }
    if (auto rtp = ParseRtpPayload(p, size)) {
        const auto* key = reinterpret_cast<const uint8_t*>(rtp->key.data());
        // The key must start at or after its offset and end strictly before the datagram, which
        // leaves room for at least one byte between them.
        Require(key >= p + kRtpKeyOffset && key + rtp->key.size() < rtp->datagram);
        Require(rtp->datagram + rtp->datagramSize == p + size);
        Require(rtp->key.find(':') != std::string_view::npos);
    }
    if (auto sip = SipMessageOf(p, size)) Require(sip->size() + 4 == size);
}

}  // namespace

int WireFuzzOne(const uint8_t* data, size_t size) {
    ReadPayload(data, size);
    // The stream in pieces whose sizes come from the input itself.
    FrameReader reader;
    size_t at = 0;
    // With a first byte of 200 the first piece is 1 + 200 % 97 = 7 bytes, and the next is 1 + (7 *
    // 31 + 7) % 211 = 14.
    size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
    while (at < size && !reader.Broken()) {
        size_t take = std::min(piece, size - at);
        size_t used = reader.Feed(data + at, take);
        // The reader may take less than it was offered only once it is broken, and the loop then
        // ends without feeding the rest.
        Require(used <= take && (used == take || reader.Broken()));
        at += used;
        piece = 1 + (piece * 31 + 7) % 211;
    }
    for (std::vector<uint8_t> payload; reader.Next(payload);) {
        Require(!payload.empty() && payload.size() <= kMaxFramePayload);
        ReadPayload(payload.data(), payload.size());
    }
    return 0;
}

#ifdef TEVRA_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return WireFuzzOne(data, size); }
#endif
