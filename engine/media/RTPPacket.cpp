/*
 * Checks a received RTP datagram and finds its payload: CSRCs and any extension lengthen the
 * header, padding shortens the tail, and any inconsistency yields -1 or null.
 */
#include "engine/media/RTPPacket.h"

namespace {
// Header, CSRC list and extension; -1 when the length does not cover them.
int HeaderLength(const RTPPacket& p) {
    if (p.length < RTPPacket::kHeaderSize || p.length > RTPPacket::kBufferSize) return -1;
    int size = RTPPacket::kHeaderSize + 4 * p.CsrcCount();
    if (p.length < size) return -1;
    if (p.HasExtension()) {
        if (p.length < size + 4) return -1;
        // The extension length counts 32-bit words after its 4-byte header; 2 words make the
        // extension 12 bytes in all.
        int words = p.buffer[size + 2] << 8 | p.buffer[size + 3];
        size += 4 + 4 * words;
        if (p.length < size) return -1;
    }
    return size;
}

int PaddingLength(const RTPPacket& p) {
    if (!p.HasPadding()) return 0;
    // The count includes its own octet, so 0 cannot be right.
    int count = p.buffer[p.length - 1];
    return count == 0 ? -1 : count;
}
}  // namespace

int RTPPacket::PayloadLength() const {
    int header = HeaderLength(*this);
    if (header < 0 || (buffer[0] >> 6) != 2) return -1;
    int padding = PaddingLength(*this);
    // Padding that reaches back into the header is rejected.
    if (padding < 0 || length < header + padding) return -1;
    return length - header - padding;
}

bool RTPPacket::IsValid() const { return PayloadLength() >= 0; }

const uint8_t* RTPPacket::GetPayload() const {
    if (!IsValid()) return nullptr;
    return buffer + HeaderLength(*this);
}

uint8_t* RTPPacket::GetPayload() { return const_cast<uint8_t*>(static_cast<const RTPPacket*>(this)->GetPayload()); }
