#pragma once
// What the connection manager needs of a bridge: set-up, start and stop, the
// reconnect step, and the checks and hand-over of an accepted tunnel. Each
// bridge guards its own state; the manager calls it from its own threads.
#include <netinet/in.h>

#include <cstdint>

#include "tunnel/conn/ITunnel.h"
#include "tunnel/config/IConfig.h"
#include "tunnel/wire/Hello.h"
#include "tunnel/wire/HelloProof.h"

namespace tunnel {

class IBridge : public virtual MTObjects::MTReferencedTypeBase {
public:
    // True when the bridge can work (it has at least one SIP interface).
    virtual bool Initialize(MTObjects::THolder<IBridgeCfg> config, uint16_t listenPort) = 0;
    virtual void Terminate() = 0;
    virtual bool isConnected() = 0;
    // Opens the outbound tunnel when the bridge has one and it is down.
    virtual void tryToConnect() = 0;
    // Checks the hello's proof against this bridge's password with the
    // service's verifier (which refuses replays).
    virtual wire::ProofCheck checkPassword(const wire::Hello& hello, wire::HelloVerifier& verifier) = 0;
    virtual bool checkPeerIp(const sockaddr_in& peer) = 0;
    // `instance`: what the accepted hello proves of the peer bridge's
    // instance (wire::HelloInstance), 0 for none.
    virtual void attachTunnel(TunnelHolder tunnel, const sockaddr_in& peer, uint32_t instance) = 0;
    // Starts the bridge's own threads.
    virtual void Run() = 0;
};

using BridgeHolder = MTObjects::THolder<IBridge>;

}  // namespace tunnel
