#pragma once
// One SIP message on its way through a bridge: taken from the local side to
// be sent into a tunnel, or arrived through a tunnel to be handed to the
// local side. Its wire bytes ("Sip0" and the message) are laid out from the
// message only when the tunnel asks for them, so every change made through
// message() is carried.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/conn/Packet.h"
#include "tunnel/sip/SipMessage.h"

namespace tunnel {

class SipPacket final : public Packet {
public:
    // A copy of a message taken from the local side; no tunnel yet.
    explicit SipPacket(const SipMessage& message);
    // The creator of "Sip0" packets: nothing when the payload is no message.
    static PacketHolder create(const uint8_t* payload, uint32_t size);
    static void registerCreator();

    uint32_t type() const override;
    const uint8_t* data() const override;
    uint32_t size() const override;
    bool IsValidImpl() const override { return message_ != nullptr || !wire_.empty(); }

    // The message for reading or change; the laid-out bytes are dropped.
    SipMessage& message();
    const SipMessage& peek() const { return *message_; }

    // The local interface toward the message's next hop and the SIP port.
    const std::string& ifaceAddress() const { return ifaceAddress_; }
    uint16_t ifacePort() const { return ifacePort_; }
    void setIface(const std::string& address, uint16_t port) {
        ifaceAddress_ = address;
        ifacePort_ = port;
    }
    // "tcp" when the party at the next hop reaches this service over TCP; "" otherwise.
    const std::string& ifaceTransport() const { return ifaceTransport_; }
    void setIfaceTransport(std::string transport) { ifaceTransport_ = std::move(transport); }
    // A request that arrived through a tunnel with no hops left.
    bool hopsExhausted() const { return hopsExhausted_; }
    // An offer the relay cannot carry (no ports for its media, or a session
    // description it cannot read): the request is answered with this failure
    // instead of being sent on.
    bool mediaRefused() const { return refusalStatus_ != 0; }
    using Headers = std::vector<std::pair<std::string, std::string>>;
    void refuseMedia(int status = 503, std::string reason = "No relay ports for the media", Headers headers = {}) {
        refusalStatus_ = status;
        refusalReason_ = std::move(reason);
        refusalHeaders_ = std::move(headers);
    }
    int refusalStatus() const { return refusalStatus_; }
    const std::string& refusalReason() const { return refusalReason_; }
    // Headers the refusal carries (the codings taken, with a 415).
    const Headers& refusalHeaders() const { return refusalHeaders_; }

    // An answer (or the offer of a 2xx) in a response to an INVITE, or the
    // answer in an ACK, that the relay cannot read: the call cannot carry
    // media, so the bridge ends it rather than connect it silent. Why, for
    // the log and the caller's failure.
    void refuseAnswer(std::string why) { answerProblem_ = std::move(why); }
    bool answerRefused() const { return !answerProblem_.empty(); }
    const std::string& answerProblem() const { return answerProblem_; }
    // The message becomes another one (a failure in place of a response).
    void replaceMessage(std::unique_ptr<SipMessage> message) {
        wire_.clear();
        message_ = std::move(message);
    }

    // Sends on the packet's tunnel when it is connected; false (logged) otherwise.
    bool sendToTunnel();

private:
    explicit SipPacket(std::unique_ptr<SipMessage> message);
    void build() const;
    void prepareFromTunnel();

    mutable std::string wire_;
    std::unique_ptr<SipMessage> message_;
    std::string ifaceAddress_;
    uint16_t ifacePort_ = 0;
    std::string ifaceTransport_;
    bool hopsExhausted_ = false;
    int refusalStatus_ = 0;
    std::string refusalReason_;
    Headers refusalHeaders_;
    std::string answerProblem_;
};

using SipPacketHolder = MTObjects::THolder<SipPacket>;

}  // namespace tunnel
