#pragma once
// A stack's SIP port on each local interface address: a transaction agent of
// the SIP library per address, with a UDP and a TCP transport on it. What the
// stack sends on toward a destination leaves through the agent of the
// interface that routes there (an answer goes back through the transport its
// request came in on), so it goes out at all (a socket bound to one address
// cannot send through another interface) and its Via names an address the
// answer can come back to. Addresses that appear later get their agent when
// the stack refreshes its interfaces; the agent of an address that is gone
// is no longer chosen, and is closed, its sockets with it, once no
// transaction of its own is under way (the library closes the transports of
// a whole agent only). Used on the stack's thread only.
#include <sofia-sip/nta.h>
#include <sofia-sip/tport.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tunnel {

// The first IPv4 address of a host (dotted or a name), in host byte order; 0
// when it does not resolve, or is a name not looked up yet (HostNames):
// the caller's thread never waits on the resolver.
uint32_t ResolveIPv4(const std::string& host);

class InterfaceTransports {
public:
    InterfaceTransports() = default;
    // How long a TCP connection may stay silent before it is closed.
    static unsigned StreamIdleMs();
    ~InterfaceTransports() { closeAll(); }
    InterfaceTransports(const InterfaceTransports&) = delete;
    InterfaceTransports& operator=(const InterfaceTransports&) = delete;

    // Every agent hands what reaches it to callback with magic; timerCMs is
    // the library's own timer C of each. Opens the port on each address (those that cannot be opened, one going
    // away right now, are put in failed); when none of them can be opened,
    // on all addresses at once. False when the port cannot be opened at all.
    bool create(su_root_t* root, nta_message_f* callback, nta_agent_magic_t* magic, uint16_t port, unsigned timerCMs,
                const std::vector<std::string>& addresses, std::vector<std::string>& failed);
    // Opens the port on the addresses that have no agent yet. Those that
    // cannot be opened are tried again at the next call; each is reported
    // once until it opens.
    struct Added {
        std::vector<std::string> opened, failed;
    };
    Added add(const std::vector<std::string>& addresses);
    // Stops choosing the agents of addresses that are gone; they are closed
    // by letGo. One whose address comes back before is chosen again.
    void keepOnly(const std::vector<std::string>& addresses);
    // Closes the agents of gone addresses that `busy` says no transaction
    // uses any more; the addresses let go.
    std::vector<std::string> letGo(const std::function<bool(nta_agent_t*)>& busy);

    // The agent on the interface that routes to host; when none of ours is
    // there, another one of ours (its send may fail, and is logged). Null
    // only when no agent is open.
    nta_agent_t* agentToward(const std::string& host) const;
    // The agent on the interface that routes to host (the one on all
    // addresses, where that is all there is); null while none listens there:
    // an address that came up since the last look, or one that cannot be
    // opened.
    nta_agent_t* agentFacing(const std::string& host) const;
    // The agent on that address of ours, while it is chosen; null otherwise.
    nta_agent_t* agentOn(const std::string& address) const;
    // The address of ours an agent is on ("" for the one on all addresses).
    std::string addressOf(const nta_agent_t* agent) const;
    // The transport of that protocol ("udp", "tcp") of that agent; null when
    // none.
    tport_t* toward(const std::string& host, const std::string& protocol) const;
    // Closes every agent, before the root they run on goes.
    void closeAll();

    // The address the system sends from toward host ("" when there is no route).
    static std::string sourceToward(const std::string& host);

private:
    nta_agent_t* open(const std::string& url);
    const std::string* addressToward(const std::string& host) const;

    su_root_t* root_ = nullptr;
    nta_message_f* callback_ = nullptr;
    nta_agent_magic_t* magic_ = nullptr;
    uint16_t port_ = 0;
    unsigned timerCMs_ = 0;
    // Address -> its agent: those chosen (current) and those gone (leaving).
    std::map<std::string, nta_agent_t*> current_;
    std::map<std::string, nta_agent_t*> leaving_;
    // The one agent on all addresses when no address of its own could be opened.
    nta_agent_t* wildcard_ = nullptr;
    std::set<std::string> failing_;
};

}  // namespace tunnel
