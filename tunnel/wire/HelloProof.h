#pragma once
// The password proof of a hello. The connecting end computes a 32-bit value,
// the first four bytes of an HMAC-SHA-256 keyed with the bridge password over
// the tag, the bridge ID, the name as sent, the proof time and a random
// nonce, and scrambles it into the two proof words. The accepting end
// recomputes it with its own password, accepts the proof time only within a
// window around its own clock and refuses a nonce it has already accepted.
// The password itself never leaves the service, and a recorded hello cannot
// be played again. An empty password is refused at both ends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tunnel/wire/Hello.h"
#include "tunnel/wire/ReplayCache.h"

namespace tunnel::wire {

// The proof value for these hello fields; `name` as the hello carries it.
// Nothing when the MAC could not be computed.
std::optional<uint32_t> HelloProofValue(std::string_view password, uint32_t id, std::string_view name,
                                        uint32_t proofTime, uint64_t nonce);

// The hello of a connecting bridge at `nowSeconds` (Unix time), with a fresh
// nonce and proof. Nothing when the password is empty, or no random nonce
// or MAC could be had.
//
// A non-zero `instance` tells this connecting bridge apart from others that
// share its name, ID and password (several offices of one far bridge): it is
// the nonce's upper half, so the proof covers it and no one without the
// password can put it into a hello of their own, and the reserved word
// repeats it, which says that the nonce carries one. Peers that know nothing
// of it read a nonce and a reserved word as always.
std::optional<Hello> MakeHello(uint32_t id, std::string_view name, std::string_view password, int64_t nowSeconds,
                               uint32_t instance = 0);

// The instance an accepted hello proves (see MakeHello), 0 when it names none.
uint32_t HelloInstance(const Hello& hello);

enum class ProofCheck {
    Accepted,
    EmptyPassword,  // the accepting bridge has no password: nothing is accepted
    WrongProof,     // malformed words, or another password, ID, name, time or nonce
    OutsideWindow,  // proof time too far from this clock
    Replayed,       // this nonce was accepted before
};

const char* ProofCheckText(ProofCheck result);

class HelloVerifier {
public:
    static constexpr int64_t kDefaultWindowSeconds = 300;
    static constexpr size_t kDefaultCacheSize = 4096;

    explicit HelloVerifier(int64_t windowSeconds = kDefaultWindowSeconds, size_t cacheSize = kDefaultCacheSize);

    // Checks a parsed hello against the password of the bridge it names, at
    // `nowSeconds` (Unix time). Only an accepted proof enters the nonce cache.
    ProofCheck Check(const Hello& hello, std::string_view password, int64_t nowSeconds);

private:
    const int64_t window_;
    ReplayCache seen_;
};

}  // namespace tunnel::wire
