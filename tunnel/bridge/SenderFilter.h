#pragma once
// Who may send requests through a bridge's SIP port into its tunnels: the
// phone system's side of this host, never the internet. Allowed by default:
// this host itself, the networks of its interfaces that carry no default
// route (the sides a phone system is reached on), the private networks
// (RFC 1918) of any of its interfaces (a phone system on the same LAN as a
// host whose default route leaves through it), and the tunnel's peers. The
// bridge's "SipAllowedSenders" names further addresses and networks, such as
// a phone system reached over the internet. The interface table is read again
// every few seconds, so interfaces that come and go are followed.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/NetworkInfo.h"

namespace tunnel {

class SenderFilter {
public:
    struct Network {
        uint32_t address = 0;  // host byte order, masked
        uint32_t mask = 0;
        bool contains(uint32_t host) const { return (host & mask) == address; }
    };

    SenderFilter(platform::INetworkInfo& network = platform::SystemNetworkInfo());

    // Reads a "SipAllowedSenders" value: addresses and networks (a.b.c.d or
    // a.b.c.d/bits) separated by spaces or commas. What does not read goes
    // to `refused`, one entry each.
    void setAllowed(const std::string& value, std::vector<std::string>* refused = nullptr);

    // Whether a request from `sender` (a dotted IPv4 address) may pass, with
    // the addresses of the tunnel's peers given.
    bool allows(const std::string& sender, const std::vector<std::string>& peers);

    // Reads "a.b.c.d" or "a.b.c.d/bits"; false for anything else.
    static bool ParseNetwork(const std::string& text, Network& out);

private:
    void refresh();

    platform::INetworkInfo& network_;
    std::mutex lock_;
    std::vector<Network> configured_;
    std::vector<uint32_t> ownAddresses_;
    std::vector<Network> sideNetworks_;  // what the interface table allows
    int64_t readAtMs_ = -1;
};

}  // namespace tunnel
