/*
 * Decides which IPv4 networks make up the phone system's side and which interface datagrams from
 * each come in on. refresh reads interface addresses, default-route interfaces and routes through
 * INetworkInfo at most once per kRereadMs, then rebuilds networks_ and sorts it narrowest first.
 * interfaceFor and networks take lock_ and call refresh before reading, so every reader sees a
 * table that is at most a few seconds old.
 */
#include "tunnel/sip/SiteSide.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>

namespace tunnel {
namespace {

// Milliseconds between two reads of the tables.
constexpr int64_t kRereadMs = 5000;
// A route wider than this is the internet however it is written (a VPN's
// 0.0.0.0/1 and 128.0.0.0/1 stand in for a default route).
constexpr uint32_t kWidestSiteRoute = 0xFF000000u;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the whole network lies in one of the private ranges.
bool IsPrivate(const SiteSide::Network& network) {
    const SiteSide::Network ranges[] = {
        {0x0A000000u, 0xFF000000u}, {0xAC100000u, 0xFFF00000u}, {0xC0A80000u, 0xFFFF0000u}};
    for (const SiteSide::Network& range : ranges)
        if ((network.mask & range.mask) == range.mask && range.contains(network.address)) return true;
    return false;
}

}  // namespace

SiteSide::SiteSide(platform::INetworkInfo& network) : network_(network) {}

int SiteSide::LoopbackIndex() {
    // Looked up once per process and kept.
    static const int index = static_cast<int>(::if_nametoindex("lo"));
    return index;
}

SiteSide& SiteSide::System() {
    static SiteSide instance;
    return instance;
}

void SiteSide::refresh() {
    const int64_t now = NowMs();
    // readAtMs_ starts at -1, so the first call always reads.
    if (readAtMs_ >= 0 && now - readAtMs_ < kRereadMs) return;
    std::vector<platform::InterfaceAddress> rows;
    std::vector<uint32_t> defaults;
    std::vector<platform::RouteEntry> routes;
    // On a failed read the previous table stays, and readAtMs_ is not moved, so the next call
    // tries again.
    if (!network_.GetInterfaceAddresses(rows)) return;
    network_.GetDefaultRouteInterfaces(defaults);
    network_.GetRoutes(routes);
    auto defaultSide = [&](uint32_t interfaceIndex) {
        return std::find(defaults.begin(), defaults.end(), interfaceIndex) != defaults.end();
    };
    networks_.clear();
    networks_.push_back({0x7F000000u, 0xFF000000u, LoopbackIndex()});
    // Each of this host's own addresses is a /32 on loopback.
    for (const platform::InterfaceAddress& row : rows) networks_.push_back({row.address, 0xFFFFFFFFu, LoopbackIndex()});
    for (const platform::InterfaceAddress& row : rows) {
        const Network network{row.address & row.mask, row.mask, static_cast<int>(row.interfaceIndex)};
        // An interface network counts unless its interface carries a default route and the network
        // is not private.
        if (row.mask != 0 && (!defaultSide(row.interfaceIndex) || IsPrivate(network))) networks_.push_back(network);
    }
    // Routes of their own, to the same sides: a network behind a LAN router
    // is where the LAN is.
    for (const platform::RouteEntry& route : routes) {
        const Network network{route.destination & route.mask, route.mask,
                              route.interfaceIndex ? static_cast<int>(route.interfaceIndex) : kAnyInterface};
        if ((route.mask & kWidestSiteRoute) != kWidestSiteRoute) continue;
        if (!defaultSide(route.interfaceIndex) || IsPrivate(network)) networks_.push_back(network);
    }
    // As the kernel routes: the narrowest network that holds an address wins.
    std::stable_sort(networks_.begin(), networks_.end(),
                     [](const Network& a, const Network& b) { return a.mask > b.mask; });
    readAtMs_ = now;
}

bool SiteSide::holds(uint32_t address) { return interfaceFor(address) != 0; }

bool SiteSide::holds(const std::string& address) { return interfaceFor(address) != 0; }

int SiteSide::interfaceFor(uint32_t address) {
    // Any 127.x.x.x address is answered without the lock or a read of the tables.
    if ((address >> 24) == 127) return LoopbackIndex();
    std::lock_guard guard(lock_);
    refresh();
    for (const Network& network : networks_)
        if (network.contains(address)) return network.interfaceIndex;
    // Zero means the address is not on the side.
    return 0;
}

int SiteSide::interfaceFor(const std::string& address) {
    in_addr parsed{};
    // Text that is not dotted IPv4 gives 0; the parsed address is turned into host byte order.
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return 0;
    return interfaceFor(ntohl(parsed.s_addr));
}

std::vector<SiteSide::Network> SiteSide::networks() {
    std::lock_guard guard(lock_);
    refresh();
    return networks_;
}

}  // namespace tunnel
