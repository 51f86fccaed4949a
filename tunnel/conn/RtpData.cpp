/*
 * Received "RTP0" payloads become packets only after wire::ParseRtpPayload accepts them, and
 * outgoing ones are built in place: the tag, length and key go into the buffer first and the UDP
 * datagram is received directly behind them, so no copy of the datagram is made.
 */
#include "tunnel/conn/RtpData.h"

#include "tunnel/conn/ITunnel.h"

#include "tunnel/wire/ByteOrder.h"
#include "tunnel/wire/PacketTag.h"
#include "tunnel/wire/RtpPayload.h"

namespace tunnel {

PacketHolder RTPData::create(const uint8_t* payload, uint32_t size) {
    auto parsed = wire::ParseRtpPayload(payload, size);
    if (!parsed) return {};
    auto* packet = new RTPData();
    // Only the pointer to the payload is stored, not its bytes, so the frame's buffer must still
    // be held while the packet is used.
    packet->payload_ = payload;
    packet->size_ = size;
    packet->key_ = parsed->key;
    packet->datagram_ = parsed->datagram;
    packet->datagramSize_ = parsed->datagramSize;
    return PacketHolder(packet);
}

void RTPData::registerCreator() { Packet::registerCreator(wire::kTagRtp, &RTPData::create); }

uint32_t RTPData::type() const { return wire::kTagRtp; }

bool RTPData::readFrom(IMemBuffer& buffer, int socket, std::string_view key, DatagramOrigin* origin) {
    uint8_t header[wire::kRtpKeyOffset];
    wire::StoreLe32(header, wire::kTagRtp);
    // The length word counts the key plus its terminating NUL: a 12-character key stores 13.
    wire::StoreLe32(header + 4, static_cast<uint32_t>(key.size() + 1));
    buffer.append(header, sizeof header);
    buffer.append(key.data(), static_cast<int32_t>(key.size()));
    const char nul = '\0';
    buffer.append(&nul, 1);
    // Only a positive receive counts; on failure the header and key stay appended.
    return buffer.recvfromAppend(socket, static_cast<int32_t>(wire::kMaxRelayedDatagram), origin) > 0;
}

}  // namespace tunnel
