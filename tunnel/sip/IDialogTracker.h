#pragma once
// Where dialog and offer/answer tracking sees every SIP packet that crosses a
// bridge, in the order the bridge relays them. fromLocal is true for packets
// taken from the bridge's local SIP port, false for packets from a tunnel.
// A tracker may rewrite the packet's message (its body above all) before it
// is sent on. An exception for a local INVITE stops that INVITE; for a packet
// from a tunnel it only keeps the bridge's own Record-Route and Via off it.
#include <string>
#include <vector>

#include "tunnel/sip/SipPacket.h"

namespace tunnel {

class IDialogTracker {
public:
    virtual ~IDialogTracker() = default;
    virtual void onInvite(SipPacket& packet, bool fromLocal) = 0;
    virtual void onAck(SipPacket& packet, bool fromLocal) = 0;
    virtual void onByeOrCancel(SipPacket& packet, bool fromLocal) = 0;
    // Answers to INVITE: 101-199, 200-299, and 300 and above.
    virtual void onProvisional(SipPacket& packet, bool fromLocal) = 0;
    virtual void onSuccess(SipPacket& packet, bool fromLocal) = 0;
    virtual void onFailure(SipPacket& packet, bool fromLocal) = 0;
    // An UPDATE inside a dialog, which may carry a new offer; and its answer:
    // accepted for 200-299, refused for 300 and above.
    virtual void onUpdate(SipPacket& /*packet*/, bool /*fromLocal*/) {}
    virtual void onUpdateAnswer(SipPacket& /*packet*/, bool /*fromLocal*/, bool /*accepted*/) {}
    // An INVITE the bridge could not send on (its tunnel went down): it ends
    // as a refused one would.
    virtual void onUnsent(SipPacket& invite, bool fromLocal) = 0;
    // A call the bridge itself ended toward its parties (BYEs of its own,
    // which pass no tracker): its dialogs and media go.
    virtual void onEnded(const std::string& /*callId*/) {}
    // The Call-IDs of the calls whose media the relay has ended since the
    // last call (their parties silent, or the office gone for good); their
    // records are gone with them.
    virtual std::vector<std::string> takeEndedByRelay() { return {}; }
};

}  // namespace tunnel
