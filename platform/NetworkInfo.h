#pragma once
// The local interface table and the route the kernel would take to a host.
// Behind an interface so that address selection can be tested with tables.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct InterfaceAddress {
    uint32_t interfaceIndex = 0;
    uint32_t address = 0;  // host byte order
    uint32_t mask = 0;     // host byte order
    std::string name;
};

// One route of the main table: where its destination network is reached.
struct RouteEntry {
    uint32_t interfaceIndex = 0;
    uint32_t destination = 0;  // host byte order, masked
    uint32_t mask = 0;         // 0 for a default route
    uint32_t gateway = 0;      // 0 for a network on the interface's own link
};

struct RouteInfo {
    uint32_t interfaceIndex = 0;
    uint32_t nextHop = 0;          // the gateway, or the destination itself when it is on-link
    uint32_t preferredSource = 0;  // 0 when the kernel names none
};

class INetworkInfo {
public:
    virtual ~INetworkInfo() = default;
    // IPv4 addresses of all interfaces, in the kernel's order.
    virtual bool GetInterfaceAddresses(std::vector<InterfaceAddress>& rows) = 0;
    // The route toward destination (host order). False when there is none.
    virtual bool GetBestRoute(uint32_t destination, RouteInfo& route) = 0;
    // The interfaces that carry a default route of the main table. False
    // when the table could not be read.
    virtual bool GetDefaultRouteInterfaces(std::vector<uint32_t>& interfaceIndexes) {
        interfaceIndexes.clear();
        return false;
    }
    // The usable routes of the main table (no black holes, none that is
    // down). False when the table could not be read.
    virtual bool GetRoutes(std::vector<RouteEntry>& routes) {
        routes.clear();
        return false;
    }
};

// The running system's tables (getifaddrs and an rtnetlink route query).
INetworkInfo& SystemNetworkInfo();

// Picks the local address for a route among the interface rows, in row order:
// a row of the route's interface whose subnet holds the next hop wins at once;
// otherwise the first host-mask (/32) row of that interface is kept against
// later rows, and before one is seen every row of that interface replaces the
// candidate. Returns 0 when the interface has no address.
uint32_t PickInterfaceAddress(const RouteInfo& route, const std::vector<InterfaceAddress>& rows);

// Test double: fixed tables.
class FakeNetworkInfo : public INetworkInfo {
public:
    std::vector<InterfaceAddress> rows;
    bool haveRoute = true;
    RouteInfo route;
    std::vector<uint32_t> defaultRouteInterfaces;
    std::vector<RouteEntry> routes;
    bool GetInterfaceAddresses(std::vector<InterfaceAddress>& out) override {
        out = rows;
        return true;
    }
    bool GetBestRoute(uint32_t, RouteInfo& out) override {
        out = route;
        return haveRoute;
    }
    bool GetDefaultRouteInterfaces(std::vector<uint32_t>& out) override {
        out = defaultRouteInterfaces;
        return true;
    }
    bool GetRoutes(std::vector<RouteEntry>& out) override {
        out = routes;
        return true;
    }
};

}  // namespace platform
