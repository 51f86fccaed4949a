#pragma once
// Packet type tags: the first four bytes of every frame payload, four ASCII
// characters in stream order, compared as a little-endian 32-bit value.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tunnel/wire/ByteOrder.h"

namespace tunnel::wire {

inline constexpr size_t kTagSize = 4;

constexpr uint32_t TagValue(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}

inline constexpr uint32_t kTagHello = TagValue("YSMA");      // first frame of a connecting end
inline constexpr uint32_t kTagSip = TagValue("Sip0");        // one SIP message
inline constexpr uint32_t kTagRtp = TagValue("RTP0");        // one relayed RTP/RTCP datagram
inline constexpr uint32_t kTagKeepAlive = TagValue("LAPK");  // idle filler, never handled
inline constexpr uint32_t kTagConnEvent = TagValue("Evt1");  // made locally on a closed connection, never framed

static_assert(kTagHello == 0x414D5359 && kTagSip == 0x30706953 && kTagRtp == 0x30505452 &&
              kTagKeepAlive == 0x4B50414C && kTagConnEvent == 0x31747645);

// The tag of a payload; nothing when it is shorter than a tag.
inline std::optional<uint32_t> ReadTag(const uint8_t* payload, size_t size) {
    if (payload == nullptr || size < kTagSize) return std::nullopt;
    return LoadLe32(payload);
}

}  // namespace tunnel::wire
