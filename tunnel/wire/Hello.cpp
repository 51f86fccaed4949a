/*
 * Writes and reads the hello payload at the fixed offsets below, with the variable-length name at
 * the end after its length byte.
 */
#include "tunnel/wire/Hello.h"

#include <algorithm>

#include "tunnel/wire/ByteOrder.h"
#include "tunnel/wire/PacketTag.h"

namespace tunnel::wire {

namespace {
constexpr size_t kIdOffset = 4;
constexpr size_t kProofOffset = 8;
constexpr size_t kReservedOffset = 16;
constexpr size_t kTimeOffset = 20;
constexpr size_t kNonceOffset = 24;
constexpr size_t kLengthOffset = 32;
}  // namespace

std::string_view HelloName(std::string_view name) { return name.substr(0, kMaxHelloName); }

std::vector<uint8_t> EncodeHello(const Hello& hello) {
    const std::string_view name = HelloName(hello.name);
    // Zero-filled and one byte longer than header plus name, so the trailing NUL needs no write: a
    // 3-byte name gives 37 bytes.
    std::vector<uint8_t> out(kHelloNameOffset + name.size() + 1, 0);
    StoreLe32(out.data(), kTagHello);
    StoreLe32(out.data() + kIdOffset, hello.id);
    StoreLe32(out.data() + kProofOffset, hello.proof[0]);
    StoreLe32(out.data() + kProofOffset + 4, hello.proof[1]);
    StoreLe32(out.data() + kReservedOffset, hello.reserved);
    StoreLe32(out.data() + kTimeOffset, hello.proofTime);
    StoreLe64(out.data() + kNonceOffset, hello.nonce);
    // HelloName caps the name at 255 bytes, so the length fits in one byte.
    out[kLengthOffset] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), out.begin() + kHelloNameOffset);
    return out;  // the last byte stays the terminating NUL
}

std::optional<Hello> ParseHello(const uint8_t* payload, size_t size) {
    // Size must exceed 32 so that the length byte at offset 32 can be read.
    if (payload == nullptr || size <= kLengthOffset) return std::nullopt;
    if (LoadLe32(payload) != kTagHello) return std::nullopt;
    const size_t n = payload[kLengthOffset];
    // The announced name must lie wholly inside the payload; with n = 3, 36 bytes suffice and the
    // NUL is not looked for.
    if (kHelloNameOffset + n > size) return std::nullopt;
    Hello hello;
    hello.id = LoadLe32(payload + kIdOffset);
    hello.proof = {LoadLe32(payload + kProofOffset), LoadLe32(payload + kProofOffset + 4)};
    hello.reserved = LoadLe32(payload + kReservedOffset);
    hello.proofTime = LoadLe32(payload + kTimeOffset);
    hello.nonce = LoadLe64(payload + kNonceOffset);
    hello.name.assign(reinterpret_cast<const char*>(payload + kHelloNameOffset), n);
    return hello;
}

}  // namespace tunnel::wire
