#pragma once
// The small part of STUN the engine speaks: a plain binding request and the
// mapped address of its answer. Our transaction ids begin with the RFC 5389
// magic cookie, so classic (RFC 3489) and current servers both answer, and
// an XOR-MAPPED-ADDRESS is understood as well as a MAPPED-ADDRESS.
#include <array>
#include <cstddef>
#include <cstdint>

namespace stun {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingResponse = 0x0101;
constexpr uint16_t kBindingErrorResponse = 0x0111;
constexpr uint16_t kAttrMappedAddress = 0x0001;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;
constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr size_t kHeaderSize = 20;

using TransactionId = std::array<uint8_t, 16>;

struct MappedAddress {
    uint32_t address = 0;  // host byte order
    uint16_t port = 0;
};

// A fresh id: the magic cookie, then 12 bytes from the system's random source.
TransactionId NewTransactionId();

// Writes a 20-byte binding request into out (at least kHeaderSize bytes).
size_t BuildBindingRequest(const TransactionId& id, uint8_t* out, size_t capacity);

enum class ParseResult { Ok, NotStun, WrongTransaction, ErrorResponse, NoAddress };

// Reads a binding response for `id`. Malformed or truncated input is refused,
// never read past its end.
ParseResult ParseBindingResponse(const uint8_t* data, size_t size, const TransactionId& id, MappedAddress& mapped);

}  // namespace stun
