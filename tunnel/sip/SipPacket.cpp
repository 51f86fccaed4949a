/*
 * Turns "Sip0" tunnel payloads into SipPacket objects and lays them out again only when asked.
 * create parses the payload, and prepareFromTunnel then adjusts the message for the local side: a
 * strict route is made loose, Max-Forwards is counted down or the packet is marked exhausted, and
 * a response loses its top Via. data and size both call build, which caches the wire text in wire_
 * until message() or replaceMessage clears it.
 */
#include "tunnel/sip/SipPacket.h"

#include "tunnel/conn/ITunnel.h"
#include "tunnel/log/Logging.h"
#include "tunnel/wire/PacketTag.h"
#include "tunnel/wire/SipPayload.h"

namespace tunnel {

SipPacket::SipPacket(const SipMessage& message) : message_(std::make_unique<SipMessage>(message)) {}

SipPacket::SipPacket(std::unique_ptr<SipMessage> message) : message_(std::move(message)) {}

PacketHolder SipPacket::create(const uint8_t* payload, uint32_t size) {
    std::optional<std::string_view> text = wire::SipMessageOf(payload, size);
    if (!text) return {};
    std::unique_ptr<SipMessage> message = SipMessage::parse(*text);
    if (!message) return {};
    // A header change in prepareFromTunnel may throw; the payload is then dropped as if it were no
    // message.
    MTObjects::THolder<SipPacket> packet(new SipPacket(std::move(message)));
    try {
        packet->prepareFromTunnel();
    } catch (const std::exception&) {
        return {};
    }
    return packet;
}

void SipPacket::registerCreator() { Packet::registerCreator(wire::kTagSip, &SipPacket::create); }

uint32_t SipPacket::type() const { return wire::kTagSip; }

const uint8_t* SipPacket::data() const {
    build();
    return reinterpret_cast<const uint8_t*>(wire_.data());
}

uint32_t SipPacket::size() const {
    build();
    return static_cast<uint32_t>(wire_.size());
}

SipMessage& SipPacket::message() {
    // Clearing before handing out a mutable reference makes the next data() or size() lay out the
    // changed message again.
    wire_.clear();
    return *message_;
}

void SipPacket::build() const {
    // Cached bytes are reused as they stand; with no message there is nothing to lay out.
    if (!wire_.empty() || !message_) return;
    wire_ = "Sip0";
    wire_ += message_->encode();
}

void SipPacket::prepareFromTunnel() {
    SipMessage& m = *message_;
    // A strict route (a first Route without lr) is turned into a loose one.
    std::vector<std::string> routes = m.values(SipMessage::List::Route);
    if (m.isRequest() && !routes.empty()) {
        auto first = SipUri::parse(routes.front());
        if (first && !first->hasParam("lr")) {
            std::string text = routes.front();
            size_t open = text.find('<');
            size_t close = text.find('>');
            if (open != std::string::npos && close != std::string::npos)
                text = text.substr(open + 1, close - open - 1);
            // Request-URI sip:b with Routes <sip:p1>, <sip:p2> becomes Request-URI sip:p1 with
            // Routes <sip:p2>, <sip:b>; the forced target keeps sip:p1 as where it goes.
            routes.push_back("<" + m.requestUri() + ">");
            m.setRequestUri(text);
            routes.erase(routes.begin());
            m.setValues(SipMessage::List::Route, routes);
            m.setForcedTarget(text);
        }
    }
    if (m.isRequest()) {
        if (auto hops = m.maxForwards()) {
            // At zero the header is left as it is; a request without Max-Forwards is not changed.
            if (*hops == 0)
                hopsExhausted_ = true;  // answered 483 by the bridge, never forwarded
            else
                m.setMaxForwards(*hops - 1);
        }
        // The local stack puts its own Via on top when it sends the request.
    } else {
        std::vector<std::string> vias = m.values(SipMessage::List::Via);
        // A response without Via is passed on unchanged.
        if (!vias.empty()) {
            vias.erase(vias.begin());
            m.setValues(SipMessage::List::Via, vias);
        }
    }
}

bool SipPacket::sendToTunnel() {
    LP_SCOPE("SipPacket::sendToTunnel");
    try {
        MTObjects::THolder<ITunnel> target = tunnel();
        if (target && target->isConnected()) {
            // The packet hands itself to the tunnel, wrapped in a new holder.
            return target->send(PacketHolder(this));
        }
        LP_LOG(LogSeverity::Critical, 0, "Attempt to send to unestablished tunnel!");
    }
    LP_CATCH_ALL
    return false;
}

}  // namespace tunnel
