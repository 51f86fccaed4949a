#pragma once
// One frame of the tunnel stream: a 4-byte header (payload length L, then L's
// ones' complement, both 16-bit little-endian) and L payload bytes. Frames
// follow each other with nothing between them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tunnel::wire {

inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kMaxFramePayload = 65535;

// The keep-alive payload and its whole frame, byte for byte.
inline constexpr std::array<uint8_t, 4> kKeepAlivePayload{'L', 'A', 'P', 'K'};
inline constexpr std::array<uint8_t, 8> kKeepAliveFrame{0x04, 0x00, 0xFB, 0xFF, 'L', 'A', 'P', 'K'};

// The header for a payload of `size` bytes. Nothing for an empty payload or
// one the 16-bit length cannot carry: such a payload is refused, never cut.
std::optional<std::array<uint8_t, kFrameHeaderSize>> EncodeFrameHeader(size_t size);

// Appends header and payload to `out`, so that a frame goes out in one write.
// False, with `out` unchanged, when the payload is refused.
bool AppendFrame(std::vector<uint8_t>& out, const uint8_t* payload, size_t size);

// The payload length a header announces; nothing when its halves are not
// complements, which means the stream is broken.
std::optional<uint16_t> DecodeFrameHeader(const uint8_t* header);

}  // namespace tunnel::wire
