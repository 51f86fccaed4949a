#pragma once
// A relayed RTP or RTCP datagram as it crosses the tunnel: the "RTP0" payload
// names the far address it is for. A received one is a view into the frame
// it arrived in and lives only as long as that frame is being handled.
#include <string>
#include <string_view>

#include "tunnel/conn/IMemBuffer.h"
#include "tunnel/conn/Packet.h"

namespace tunnel {

class RTPData final : public Packet {
public:
    // The "RTP0" creator: nothing unless the payload passes the key checks.
    static PacketHolder create(const uint8_t* payload, uint32_t size);
    // Registers the creator for "RTP0"; done once at start.
    static void registerCreator();

    // Appends the "RTP0" header for `key`, then one datagram received from
    // the UDP socket straight behind it. False (the buffer holding only part
    // of a payload) when nothing was received or the datagram was longer than
    // the relay carries; such a datagram is consumed and dropped. Where it
    // came from goes to `origin` when one is given.
    static bool readFrom(IMemBuffer& buffer, int socket, std::string_view key, DatagramOrigin* origin = nullptr);

    uint32_t type() const override;
    const uint8_t* data() const override { return payload_; }
    uint32_t size() const override { return size_; }
    bool IsValidImpl() const override { return true; }

    std::string_view key() const { return key_; }
    const uint8_t* datagram() const { return datagram_; }
    size_t datagramSize() const { return datagramSize_; }

private:
    const uint8_t* payload_ = nullptr;
    uint32_t size_ = 0;
    std::string_view key_;
    const uint8_t* datagram_ = nullptr;
    size_t datagramSize_ = 0;
};

}  // namespace tunnel
