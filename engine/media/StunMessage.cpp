/*
 * Builds the 20-byte STUN binding request and parses its answer. The header is checked first, then
 * the attributes are walked within the declared length, looking for an IPv4 mapped address.
 */
#include "engine/media/StunMessage.h"

#include <cstring>

#include "engine/media/MediaRandom.h"

namespace stun {
namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

TransactionId NewTransactionId() {
    TransactionId id{};
    // The cookie goes big-endian into the id's first four bytes, which follow the type and length
    // in the message.
    id[0] = kMagicCookie >> 24;
    id[1] = (kMagicCookie >> 16) & 0xFF;
    id[2] = (kMagicCookie >> 8) & 0xFF;
    id[3] = kMagicCookie & 0xFF;
    // Random words fill bytes 4, 8 and 12; their byte order does not matter.
    for (size_t i = 4; i < id.size(); i += 4) {
        uint32_t r = media::RandomUint32();
        std::memcpy(id.data() + i, &r, 4);
    }
    return id;
}

size_t BuildBindingRequest(const TransactionId& id, uint8_t* out, size_t capacity) {
    // Returns 0 when the buffer cannot hold the header.
    if (capacity < kHeaderSize) return 0;
    out[0] = kBindingRequest >> 8;
    out[1] = kBindingRequest & 0xFF;
    out[2] = 0;  // no attributes
    out[3] = 0;
    std::memcpy(out + 4, id.data(), id.size());
    return kHeaderSize;
}

ParseResult ParseBindingResponse(const uint8_t* data, size_t size, const TransactionId& id, MappedAddress& mapped) {
    if (!data || size < kHeaderSize) return ParseResult::NotStun;
    uint16_t type = Read16(data);
    size_t length = Read16(data + 2);
    // A STUN type has its top two bits clear, and its length is a multiple of 4 that the datagram
    // must hold.
    if ((type & 0xC000) != 0 || length % 4 != 0 || kHeaderSize + length > size) return ParseResult::NotStun;
    // The id is compared before the type, so another transaction's answer, even an error, is
    // reported as WrongTransaction.
    if (std::memcmp(data + 4, id.data(), id.size()) != 0) return ParseResult::WrongTransaction;
    if (type == kBindingErrorResponse) return ParseResult::ErrorResponse;
    if (type != kBindingResponse) return ParseResult::NotStun;

    bool found = false;
    const uint8_t* p = data + kHeaderSize;
    const uint8_t* end = p + length;
    while (end - p >= 4) {
        uint16_t attr = Read16(p);
        size_t attrLength = Read16(p + 2);
        const uint8_t* value = p + 4;
        if (attrLength > static_cast<size_t>(end - value)) return ParseResult::NotStun;
        bool plain = attr == kAttrMappedAddress;
        bool xored = attr == kAttrXorMappedAddress;
        // family 1 is IPv4: 1 reserved byte, family, port, 4-byte address.
        if ((plain || xored) && attrLength >= 8 && value[1] == 0x01) {
            uint16_t port = Read16(value + 2);
            uint32_t address = Read32(value + 4);
            if (xored) {
                // For example, a port of 0x1234 on the wire, XORed with the cookie's upper 16 bits
                // (0x2112), gives 0x3326.
                port ^= static_cast<uint16_t>(kMagicCookie >> 16);
                address ^= kMagicCookie;
            }
            // The XOR form is immune to NATs that rewrite addresses in payloads: prefer it.
            if (xored || !found) {
                mapped.port = port;
                mapped.address = address;
            }
            found = true;
        }
        // Values are padded to four bytes, so a length of 5 moves on by 4 + 8.
        p = value + ((attrLength + 3) & ~size_t(3));
    }
    return found ? ParseResult::Ok : ParseResult::NoAddress;
}

}  // namespace stun
