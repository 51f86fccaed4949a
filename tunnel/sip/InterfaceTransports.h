#pragma once
// A stack's SIP port on each local interface address: a UDP and a TCP
// transport per address, each named by its address. What the stack sends
// toward a destination leaves through the transport of the interface that
// routes there, so it goes out at all (a socket bound to one address cannot
// send through another interface) and its Via names an address the answer
// can come back to. Addresses that appear later get their transports when
// the stack refreshes its interfaces. Used on the stack's thread only.
#include <sofia-sip/nta.h>
#include <sofia-sip/tport.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tunnel {

// The first IPv4 address of a host (dotted or a name), in host byte order; 0
// when it does not resolve.
uint32_t ResolveIPv4(const std::string& host);

class InterfaceTransports {
public:
    // The agent with the port open on each address (those that cannot be
    // opened, one going away right now, are put in failed); when none of
    // them can be opened, on all addresses at once. Null when the port cannot
    // be opened at all.
    nta_agent_t* create(su_root_t* root, nta_message_f* callback, nta_agent_magic_t* magic, uint16_t port,
                        const std::vector<std::string>& addresses, std::vector<std::string>& failed);
    // Opens the port on the addresses that have no transport yet. Those that
    // cannot be opened are tried again at the next call; each is reported
    // once until it opens.
    struct Added {
        std::vector<std::string> opened, failed;
    };
    Added add(const std::vector<std::string>& addresses);
    // Stops choosing the transports of addresses that are gone. The library
    // cannot close one address's transports alone: their sockets stay bound
    // until the stack stops, unused, and are chosen again if the address
    // comes back.
    void keepOnly(const std::vector<std::string>& addresses);

    // The name of our transport on the interface that routes to host, for
    // requests (the library picks the protocol); null when none is ours.
    const char* nameToward(const std::string& host) const;
    // Our transport of that protocol ("udp", "tcp") on the interface that
    // routes to host, for responses; null when none.
    tport_t* toward(const std::string& host, const std::string& protocol) const;

    // The address the system sends from toward host ("" when there is no route).
    static std::string sourceToward(const std::string& host);

private:
    bool open(const std::string& address);

    nta_agent_t* agent_ = nullptr;
    uint16_t port_ = 0;
    bool wildcard_ = false;
    // Names handed to the library live as long as the agent: a transaction
    // keeps the pointer it was given.
    std::set<std::string> opened_;
    std::set<std::string> current_;
    std::set<std::string> failing_;
};

}  // namespace tunnel
