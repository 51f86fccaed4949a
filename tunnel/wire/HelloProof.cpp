/*
 * Computes the HMAC proof value over a hello's fields, builds signed hellos with a fresh nonce and
 * checks received ones. MakeHello and Check both go through HelloProofValue, so the two ends hash
 * the same bytes. The value travels scrambled by scramblePasswordHash and is recovered by
 * unscramblePasswordHash before comparison. HelloVerifier keeps its window and nonce cache across
 * calls, so a hello is caught as replayed only by a verifier whose cache saw the first copy.
 */
#include "tunnel/wire/HelloProof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <vector>

#include "tunnel/wire/ByteOrder.h"
#include "tunnel/wire/PacketTag.h"
#include "tunnel/wire/ProofScramble.h"

namespace tunnel::wire {

std::optional<uint32_t> HelloProofValue(std::string_view password, uint32_t id, std::string_view name,
                                        uint32_t proofTime, uint64_t nonce) {
    // The name is cut exactly as EncodeHello cuts it, so a long name hashes the same at both ends.
    name = HelloName(name);
    // Every field fixed-size or length-prefixed, so no two hellos share a message.
    std::vector<uint8_t> message(4 + 4 + 1 + name.size() + 4 + 8);
    // The bytes are tag, ID, name length, name, time and nonce; a 2-byte name gives 23 bytes.
    uint8_t* p = message.data();
    StoreLe32(p, kTagHello);
    StoreLe32(p + 4, id);
    p[8] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), p + 9);
    p += 9 + name.size();
    StoreLe32(p, proofTime);
    StoreLe64(p + 4, nonce);

    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    // HMAC yields null on failure, and fewer than 4 bytes could not fill the value.
    if (!HMAC(EVP_sha256(), password.data(), static_cast<int>(password.size()), message.data(), message.size(), mac,
              &macSize) ||
        macSize < 4) {
        return std::nullopt;
    }
    return LoadLe32(mac);
}

std::optional<Hello> MakeHello(uint32_t id, std::string_view name, std::string_view password, int64_t nowSeconds,
                               uint32_t instance) {
    if (password.empty()) return std::nullopt;
    uint8_t nonce[8];
    if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
    Hello hello;
    hello.id = id;
    hello.name = std::string(HelloName(name));
    hello.proofTime = static_cast<uint32_t>(nowSeconds);
    hello.nonce = LoadLe64(nonce);
    // With instance 7, the nonce holds 7 in its upper half over 32 random bits, and reserved is 7.
    if (instance != 0) {
        // 32 random bits are left: the same second brings no repeat.
        hello.nonce = (static_cast<uint64_t>(instance) << 32) | (hello.nonce & 0xFFFFFFFFu);
        hello.reserved = instance;
    }
    std::optional<uint32_t> value = HelloProofValue(password, id, hello.name, hello.proofTime, hello.nonce);
    if (!value) return std::nullopt;
    hello.proof = scramblePasswordHash(*value);
    return hello;
}

uint32_t HelloInstance(const Hello& hello) {
    // Reserved counts only when it matches the nonce's upper half, as MakeHello writes them; any
    // other reserved word names no instance.
    return hello.reserved == static_cast<uint32_t>(hello.nonce >> 32) ? hello.reserved : 0;
}

const char* ProofCheckText(ProofCheck result) {
    switch (result) {
    case ProofCheck::Accepted: return "accepted";
    case ProofCheck::EmptyPassword: return "no password set";
    case ProofCheck::WrongProof: return "wrong proof";
    case ProofCheck::OutsideWindow: return "proof time outside the window";
    case ProofCheck::Replayed: return "replayed hello";
    }
    return "unknown";
}

HelloVerifier::HelloVerifier(int64_t windowSeconds, size_t cacheSize)
    : window_(windowSeconds < 0 ? 0 : windowSeconds), seen_(cacheSize, window_) {}

ProofCheck HelloVerifier::Check(const Hello& hello, std::string_view password, int64_t nowSeconds) {
    if (password.empty()) return ProofCheck::EmptyPassword;
    std::optional<uint32_t> value = unscramblePasswordHash(hello.proof);
    if (!value) return ProofCheck::WrongProof;
    std::optional<uint32_t> expected = HelloProofValue(password, hello.id, hello.name, hello.proofTime, hello.nonce);
    if (!expected) return ProofCheck::WrongProof;
    uint8_t got[4];
    uint8_t want[4];
    StoreLe32(got, *value);
    StoreLe32(want, *expected);
    // CRYPTO_memcmp takes the same time whichever bytes differ.
    if (CRYPTO_memcmp(got, want, sizeof got) != 0) return ProofCheck::WrongProof;
    // The time travels as 32 bits: its distance from this clock, read with
    // wrap-around, gives the full time back.
    const auto offset = static_cast<int32_t>(hello.proofTime - static_cast<uint32_t>(nowSeconds));
    // For example, a proofTime 10 s behind the clock gives offset -10, inside the default
    // 300-second window.
    if (offset > window_ || offset < -window_) return ProofCheck::OutsideWindow;
    if (!seen_.Admit(nowSeconds + offset, hello.nonce, nowSeconds)) return ProofCheck::Replayed;
    return ProofCheck::Accepted;
}

}  // namespace tunnel::wire
