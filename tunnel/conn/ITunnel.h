#pragma once
// One end of a tunnel connection as a bridge sees it.
#include <cstdint>
#include <string>

#include "tunnel/conn/ConnectionImpl.h"
#include "tunnel/conn/Packet.h"
#include "tunnel/conn/PeerLink.h"

namespace tunnel {

class ITunnel : public virtual MTObjects::MTReferencedTypeBase {
public:
    class PacketHandler {
    public:
        virtual ~PacketHandler() = default;
        // Runs on the tunnel's reader thread, one packet at a time, in frame
        // order. The packet may point into the received buffer: it is valid
        // only until this returns.
        virtual void processPacket(PacketHolder packet) = 0;
    };

    // True while a usable connection is held.
    virtual bool isConnected() const = 0;
    // The remote address (dotted IPv4 text or a host name) and port.
    virtual bool getAddress(std::string& address, uint16_t& port) const = 0;
    // Outbound tunnels: connects to the stored address and port.
    virtual bool Connect() = 0;
    // Queues the packet's bytes as one frame; false when not connected.
    virtual bool send(PacketHolder packet) = 0;
    // Drops the connection and ends the reader; the tunnel reads no more.
    virtual void disconnect() = 0;
    // The handler (not owned) of packets with this tag, replacing any earlier.
    virtual void registerHandler(uint32_t tag, PacketHandler* handler) = 0;
    // The connection held right now, for senders that bind to one connection
    // (a call's media); nothing when not connected.
    virtual ConnectionHolder currentConnection() const { return {}; }
    // The peer bridge this tunnel carries, which outlives the tunnel; nothing
    // for a tunnel that has none.
    virtual PeerLinkHolder link() const { return {}; }
    // Makes the tunnel carry `link` (the same peer bridge's link, kept from
    // an earlier tunnel) and hands the link this tunnel's connection.
    virtual void setLink(PeerLinkHolder) {}
};

using TunnelHolder = MTObjects::THolder<ITunnel>;

}  // namespace tunnel
