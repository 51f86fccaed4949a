#pragma once
// The phone system's side of this host, as its interface and route tables
// show it: this host itself (any of its addresses, loopback), the networks of
// its interfaces that carry no default route, the private networks (RFC 1918)
// of any of its interfaces (a LAN whose router also leads to the internet),
// and the networks this host reaches through a router of such a side by a
// route of their own (a voice subnet behind a LAN router). The side of the
// default route (the internet) is not part of it. The tables are read again
// every few seconds, so interfaces and routes that come and go are followed.
//
// Each address of the side comes in on one interface: this host's own on
// loopback, any other on the interface of the narrowest network of the side
// that holds it. Where the kernel's reverse-path filter is off or loose, a
// datagram that claims such a source but came in elsewhere is forged.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/NetworkInfo.h"

namespace tunnel {

class SiteSide {
public:
    struct Network {
        uint32_t address = 0;  // host byte order, masked
        uint32_t mask = 0;
        int interfaceIndex = 0;  // where datagrams from it come in; kAnyInterface: not known
        bool contains(uint32_t host) const { return (host & mask) == address; }
    };

    explicit SiteSide(platform::INetworkInfo& network = platform::SystemNetworkInfo());

    // Whether `address` (host byte order, or dotted) is this host or lies on
    // the phone system's side of it; false for what does not read.
    bool holds(uint32_t address);
    bool holds(const std::string& address);

    // A network of the side reached by a route that names no one interface.
    static constexpr int kAnyInterface = -1;

    // The interface a datagram from `address` (host byte order, or dotted)
    // comes in on when it is on the phone system's side (kAnyInterface where
    // that is not known); 0 when it is not on that side.
    int interfaceFor(uint32_t address);
    int interfaceFor(const std::string& address);

    // The whole side, narrowest networks first (this host's addresses and
    // loopback among them), each with its interface.
    std::vector<Network> networks();

    // The index of the loopback interface.
    static int LoopbackIndex();

    // One for the running system's tables, shared by the service.
    static SiteSide& System();

private:
    void refresh();

    platform::INetworkInfo& network_;
    std::mutex lock_;
    // This host's addresses (on loopback) and the side's networks, narrowest first.
    std::vector<Network> networks_;
    int64_t readAtMs_ = -1;
};

}  // namespace tunnel
