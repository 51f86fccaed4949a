#pragma once
// Everything carried in a frame is a packet whose payload starts with a
// four-character type tag. Received payloads become packets through the
// creator registered for their tag.
#include <cstdint>

#include "engine/mtobjects/MTReferencedTypeBase.h"
#include "engine/mtobjects/THolder.h"
#include "tunnel/wire/PacketTag.h"

namespace tunnel {

class ITunnel;

class Packet : public virtual MTObjects::MTReferencedTypeBase {
public:
    using Holder = MTObjects::THolder<Packet>;
    // Makes a packet from a received payload, or nothing.
    using Creator = Holder (*)(const uint8_t* payload, uint32_t size);

    ~Packet() override;

    virtual uint32_t type() const = 0;
    virtual const uint8_t* data() const = 0;
    virtual uint32_t size() const = 0;

    // The tunnel a received packet came from, or the one a packet is sent to.
    MTObjects::THolder<ITunnel> tunnel() const;
    void setTunnel(MTObjects::THolder<ITunnel> tunnel);

    // The packet the creator registered for the payload's tag makes, or
    // nothing (logged) when there is no creator or it made none.
    static Holder create(const uint8_t* payload, uint32_t size);
    // Registers (or replaces) the creator of a tag; done once at start.
    static void registerCreator(uint32_t tag, Creator creator);

private:
    MTObjects::THolder<ITunnel> tunnel_;
};

using PacketHolder = Packet::Holder;

// Made locally by a tunnel's reader when its connection ends; never sent.
class ConnEvent final : public Packet {
public:
    uint32_t type() const override { return wire::kTagConnEvent; }
    const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(&state_); }
    uint32_t size() const override { return sizeof state_; }
    uint32_t state() const { return state_; }  // always 0: disconnected
    bool IsValidImpl() const override { return true; }

private:
    uint32_t state_ = 0;
};

}  // namespace tunnel
