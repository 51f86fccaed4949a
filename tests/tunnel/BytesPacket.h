/*
 * Holds its own copy of the bytes it is given, so the caller's buffer may go away after
 * construction. Each constructor copies the bytes, and every accessor reads that copy.
 */
#pragma once
// A packet over a copy of the given bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "tunnel/conn/Packet.h"
#include "tunnel/wire/PacketTag.h"

namespace tunneltest {

class BytesPacket final : public tunnel::Packet {
public:
    // The first size bytes at data are copied, so data must point at that many readable bytes.
    BytesPacket(const uint8_t* data, uint32_t size) : bytes_(data, data + size) {}
    explicit BytesPacket(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    explicit BytesPacket(const std::string& text) : bytes_(text.begin(), text.end()) {}
    // The type comes from the tag that ReadTag finds at the front of the bytes, or 0 when it finds
    // none.
    uint32_t type() const override { return tunnel::wire::ReadTag(bytes_.data(), bytes_.size()).value_or(0); }
    const uint8_t* data() const override { return bytes_.data(); }
    uint32_t size() const override { return static_cast<uint32_t>(bytes_.size()); }
    bool IsValidImpl() const override { return true; }
    std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace tunneltest
