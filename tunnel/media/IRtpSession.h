#pragma once
// The media relay of one INVITE dialog, as the dialog tracking drives it:
// each offer and answer is handed over with the side it came from. SDP is
// passed as text; SDP on its way to the local party is rewritten in place so
// that it names the relay's own sockets.
#include <string>

#include "tunnel/conn/ITunnel.h"

namespace tunnel {

class IRtpSession : public virtual MTObjects::MTReferencedTypeBase {
public:
    // SDP the local party sent; never changed.
    virtual void setLocalSdp(const std::string& interfaceAddress, std::string& sdp, bool isOffer) = 0;
    // SDP from the tunnel, about to go to the local party through the
    // interface whose IPv4 address is given; rewritten in place.
    virtual void setTunnelSdp(const std::string& interfaceAddress, std::string& sdp, bool isOffer) = 0;
    // The same answer from the tunnel once more (the final response after an
    // early one): rewritten to the relay sockets already agreed, which stay.
    virtual void repeatTunnelAnswer(const std::string& interfaceAddress, std::string& sdp) = 0;
    // The address the local party's signalling came from, before each of its
    // offers and answers: where the party talks to the service itself, its
    // media may come from there too.
    virtual void setLocalSource(const std::string& /*address*/) {}
    // Drops a pending offer (it was refused); agreed media goes on.
    virtual void releaseMedia() = 0;
    // The party the pending offer went to is being alerted (a provisional
    // answer without SDP): the offer may wait longer for its answer.
    virtual void offerRinging() {}
    // Releases every socket, port pair and key.
    virtual void endOfSession() = 0;
    // True when the last offer could not get its relay sockets (the pool is
    // used up): it holds none of them, and its call is to be refused.
    virtual bool offerFailed() const { return false; }
    // True when the relay ended the session because its media stayed silent
    // past the idle limit, or its offer saw no answer for as long before any
    // media was agreed: its parties are gone.
    virtual bool idledOut() const { return false; }
};

using RtpSessionHolder = MTObjects::THolder<IRtpSession>;

// A new session for the call through the tunnel's peer bridge: it sends
// through the connection that bridge's link holds at each moment, and takes
// packets from the far side only from that bridge's tunnels.
RtpSessionHolder createRtpSession(MTObjects::THolder<ITunnel> tunnel);

}  // namespace tunnel
