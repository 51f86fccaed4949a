#pragma once
// The working record of one RTP datagram (RFC 3550): a fixed buffer that
// begins with the 12-byte header.
#include <cstdint>
#include <cstring>

struct RTPPacket {
    static constexpr int kBufferSize = 2048;
    static constexpr int kHeaderSize = 12;

    int length = 0;
    uint8_t buffer[kBufferSize] = {};

    // Length covers header, CSRCs, extension and padding, and the version is 2.
    bool IsValid() const;
    // The first payload byte, or null for an invalid packet.
    const uint8_t* GetPayload() const;
    uint8_t* GetPayload();
    // Bytes between the payload start and the padding; -1 for an invalid packet.
    int PayloadLength() const;

    int CsrcCount() const { return buffer[0] & 0x0f; }
    bool HasPadding() const { return (buffer[0] & 0x20) != 0; }
    bool HasExtension() const { return (buffer[0] & 0x10) != 0; }
    bool Marker() const { return (buffer[1] & 0x80) != 0; }
    int PayloadType() const { return buffer[1] & 0x7f; }
    uint16_t Sequence() const { return static_cast<uint16_t>(buffer[2] << 8 | buffer[3]); }
    uint32_t Timestamp() const { return Read32(4); }
    uint32_t Ssrc() const { return Read32(8); }

    void SetMarker(bool on) { buffer[1] = static_cast<uint8_t>(on ? buffer[1] | 0x80 : buffer[1] & 0x7f); }
    // Keeps the marker bit.
    void SetPayloadType(int type) { buffer[1] = static_cast<uint8_t>((buffer[1] & 0x80) | (type & 0x7f)); }
    void SetSequence(uint16_t sequence) {
        buffer[2] = static_cast<uint8_t>(sequence >> 8);
        buffer[3] = static_cast<uint8_t>(sequence);
    }
    void SetTimestamp(uint32_t timestamp) { Write32(4, timestamp); }
    void SetSsrc(uint32_t ssrc) { Write32(8, ssrc); }

private:
    uint32_t Read32(int at) const {
        return static_cast<uint32_t>(buffer[at]) << 24 | static_cast<uint32_t>(buffer[at + 1]) << 16 |
               static_cast<uint32_t>(buffer[at + 2]) << 8 | buffer[at + 3];
    }
    void Write32(int at, uint32_t value) {
        buffer[at] = static_cast<uint8_t>(value >> 24);
        buffer[at + 1] = static_cast<uint8_t>(value >> 16);
        buffer[at + 2] = static_cast<uint8_t>(value >> 8);
        buffer[at + 3] = static_cast<uint8_t>(value);
    }
};
