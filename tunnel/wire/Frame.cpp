/*
 * Builds and checks the 4-byte frame headers and appends whole frames to an output buffer.
 */
#include "tunnel/wire/Frame.h"

#include "tunnel/wire/ByteOrder.h"

namespace tunnel::wire {

std::optional<std::array<uint8_t, kFrameHeaderSize>> EncodeFrameHeader(size_t size) {
    // Both limits are checked before the cast below, so a 16-bit length never wraps: 65536 is
    // refused rather than sent as 0.
    if (size == 0 || size > kMaxFramePayload) return std::nullopt;
    const auto length = static_cast<uint16_t>(size);
    std::array<uint8_t, kFrameHeaderSize> header{};
    StoreLe16(header.data(), length);
    // For a 4-byte payload the halves are 0x0004 and 0xFFFB, stored as 04 00 FB FF, which is the
    // keep-alive header.
    StoreLe16(header.data() + 2, static_cast<uint16_t>(length ^ 0xFFFF));
    return header;
}

bool AppendFrame(std::vector<uint8_t>& out, const uint8_t* payload, size_t size) {
    if (payload == nullptr) return false;
    std::optional<std::array<uint8_t, kFrameHeaderSize>> header = EncodeFrameHeader(size);
    if (!header) return false;
    out.insert(out.end(), header->begin(), header->end());
    out.insert(out.end(), payload, payload + size);
    return true;
}

std::optional<uint16_t> DecodeFrameHeader(const uint8_t* header) {
    const uint16_t length = LoadLe16(header);
    const uint16_t complement = LoadLe16(header + 2);
    if (static_cast<uint16_t>(length ^ 0xFFFF) != complement) return std::nullopt;
    return length;
}

}  // namespace tunnel::wire
