#pragma once
// The 4-byte frame header: the payload length L, then L XOR 0xFFFF, both
// 16-bit little-endian.
#include <cstdint>

namespace tunnel {

inline constexpr uint32_t kMaxFramePayload = 0xFFFF;

inline void EncodeFrameHeader(uint16_t length, uint8_t out[4]) {
    uint16_t check = length ^ 0xFFFF;
    out[0] = static_cast<uint8_t>(length);
    out[1] = static_cast<uint8_t>(length >> 8);
    out[2] = static_cast<uint8_t>(check);
    out[3] = static_cast<uint8_t>(check >> 8);
}

// False when the two halves are not complements.
inline bool DecodeFrameHeader(const uint8_t in[4], uint16_t& length) {
    length = static_cast<uint16_t>(in[0] | (in[1] << 8));
    auto check = static_cast<uint16_t>(in[2] | (in[3] << 8));
    return static_cast<uint16_t>(length ^ 0xFFFF) == check;
}

}  // namespace tunnel
