#pragma once
// Who may send requests through a bridge's SIP port into its tunnels: the
// phone system's side of this host, never the internet. Allowed by default:
// wherever a site puts its phone system behind the host (SiteSide: this host
// by any of its addresses, an attached LAN, a network reached through a LAN
// router by a route that is not the default route), and the tunnel's peers.
// The bridge's "SipAllowedSenders" names further addresses and networks, such
// as a phone system reached over the internet.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/NetworkInfo.h"
#include "tunnel/sip/SiteSide.h"

namespace tunnel {

class SenderFilter {
public:
    using Network = SiteSide::Network;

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
    SiteSide side_;
    std::mutex lock_;
    std::vector<Network> configured_;
};

}  // namespace tunnel
