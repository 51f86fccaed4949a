/*
 * Reads the running system's IPv4 tables: interface addresses through getifaddrs, the route to one
 * host through a single rtnetlink RTM_GETROUTE query, and the main route table by parsing
 * /proc/net/route. Every address handed back is converted to host byte order. SystemNetworkInfo
 * shares one LinuxNetworkInfo, which keeps no state between calls, across the process.
 * PickInterfaceAddress then matches a RouteInfo against the interface rows to choose a local
 * address.
 */
#include "platform/NetworkInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

class LinuxNetworkInfo final : public INetworkInfo {
public:
    bool GetInterfaceAddresses(std::vector<InterfaceAddress>& rows) override {
        rows.clear();
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return false;
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            // Entries without an address and every non-IPv4 family are skipped, so one interface
            // can yield several rows or none.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            InterfaceAddress row;
            row.name = i->ifa_name ? i->ifa_name : "";
            // if_nametoindex gives 0 for a name it cannot resolve, which no route's interface
            // index can match.
            row.interfaceIndex = i->ifa_name ? ::if_nametoindex(i->ifa_name) : 0;
            row.address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            row.mask = i->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr) : 0;
            rows.push_back(row);
        }
        ::freeifaddrs(list);
        return true;
    }

    // One RTM_GETROUTE request: the kernel answers with the route it would use.
    bool GetBestRoute(uint32_t destination, RouteInfo& route) override {
        int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) return false;
        struct {
            nlmsghdr header;
            rtmsg message;
            char attributes[64];
        } request{};
        // The length at first covers only the rtmsg; the RTA_DST attribute goes at the next
        // aligned offset after it, and the length is then grown to include it.
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST;
        request.header.nlmsg_seq = 1;
        request.message.rtm_family = AF_INET;
        // A destination length of 32 asks for the route to that single host, not to a network.
        request.message.rtm_dst_len = 32;
        auto* attr = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
        attr->rta_type = RTA_DST;
        attr->rta_len = RTA_LENGTH(sizeof(uint32_t));
        uint32_t dst = htonl(destination);
        std::memcpy(RTA_DATA(attr), &dst, sizeof dst);
        request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attr->rta_len);

        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        bool ok = false;
        if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) {
            pollfd p{fd, POLLIN, 0};
            alignas(nlmsghdr) char answer[8192];
            // The answer is awaited for at most one second and only one datagram is read; a
            // timeout or an empty read leaves ok false.
            if (::poll(&p, 1, 1000) == 1) {
                ssize_t n = ::recv(fd, answer, sizeof answer, 0);
                ok = n > 0 && Parse(answer, static_cast<size_t>(n), destination, route);
            }
        }
        ::close(fd);
        return ok;
    }

    // The kernel's table as /proc/net/route shows it: a default route is a
    // row whose destination and mask are both 0.
    bool GetDefaultRouteInterfaces(std::vector<uint32_t>& interfaceIndexes) override {
        interfaceIndexes.clear();
        std::ifstream table("/proc/net/route");
        if (!table) return false;
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            std::istringstream row(line);
            std::string name, destination, gateway, flags, references, use, metric, mask;
            if (!(row >> name >> destination >> gateway >> flags >> references >> use >> metric >> mask)) continue;
            // The columns are compared as text, so only rows printing both destination and mask as
            // eight zeros count as default routes.
            if (destination != "00000000" || mask != "00000000") continue;
            if (uint32_t index = ::if_nametoindex(name.c_str())) interfaceIndexes.push_back(index);
        }
        return true;
    }

    // /proc/net/route writes each address as the 32-bit word in network
    // order, printed in hexadecimal as the host reads it.
    bool GetRoutes(std::vector<RouteEntry>& routes) override {
        routes.clear();
        std::ifstream table("/proc/net/route");
        if (!table) return false;
        constexpr unsigned kUp = 0x0001, kReject = 0x0200;
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            std::istringstream row(line);
            std::string name, references, use, metric;
            uint32_t destination = 0, gateway = 0, mask = 0;
            unsigned flags = 0;
            // Destination, gateway, flags and mask are hexadecimal and the other columns decimal;
            // a line that does not parse this way is skipped.
            if (!(row >> name >> std::hex >> destination >> gateway >> flags >> std::dec >> references >> use >>
                  metric >> std::hex >> mask))
                continue;
            // Routes that are down or marked reject are dropped.
            if (!(flags & kUp) || (flags & kReject)) continue;
            RouteEntry entry;
            entry.interfaceIndex = ::if_nametoindex(name.c_str());  // 0 for a black hole ("*")
            if (entry.interfaceIndex == 0) continue;
            // Parsed as a host integer, the word still holds network-order bytes, so ntohl puts it
            // into host order; the destination is masked so it can be compared with other masked
            // addresses.
            entry.mask = ntohl(mask);
            entry.destination = ntohl(destination) & entry.mask;
            entry.gateway = ntohl(gateway);
            routes.push_back(entry);
        }
        return true;
    }

private:
    static bool Parse(char* data, size_t size, uint32_t destination, RouteInfo& route) {
        for (auto* h = reinterpret_cast<nlmsghdr*>(data); NLMSG_OK(h, size); h = NLMSG_NEXT(h, size)) {
            // Only the first message decides: an error message or any type other than RTM_NEWROUTE
            // fails, and a route message returns from within the loop.
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type != RTM_NEWROUTE) return false;
            auto* message = static_cast<rtmsg*>(NLMSG_DATA(h));
            int length = static_cast<int>(RTM_PAYLOAD(h));
            RouteInfo found;
            // nextHop starts as the destination, so an on-link route, which carries no
            // RTA_GATEWAY, names the host itself as its next hop.
            found.nextHop = destination;
            bool haveInterface = false;
            for (auto* a = RTM_RTA(message); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                uint32_t value = 0;
                // An attribute shorter than four bytes leaves value at 0.
                if (RTA_PAYLOAD(a) >= sizeof value) std::memcpy(&value, RTA_DATA(a), sizeof value);
                switch (a->rta_type) {
                    case RTA_OIF: found.interfaceIndex = value; haveInterface = true; break;
                    case RTA_GATEWAY: found.nextHop = ntohl(value); break;
                    case RTA_PREFSRC: found.preferredSource = ntohl(value); break;
                    default: break;
                }
            }
            // A route that names no output interface counts as no route.
            if (!haveInterface) return false;
            route = found;
            return true;
        }
        return false;
    }
};

}  // namespace

INetworkInfo& SystemNetworkInfo() {
    static LinuxNetworkInfo instance;
    return instance;
}

uint32_t PickInterfaceAddress(const RouteInfo& route, const std::vector<InterfaceAddress>& rows) {
    uint32_t candidate = 0;
    bool hostRowSeen = false;
    for (const auto& row : rows) {
        if (row.interfaceIndex != route.interfaceIndex) continue;
        if (((row.address ^ route.nextHop) & row.mask) == 0) return row.address;
        if (hostRowSeen) continue;
        candidate = row.address;
        // Once a /32 row is the candidate, later rows that do not match no longer replace it, but
        // a row whose subnet holds the next hop still wins.
        if (row.mask == 0xFFFFFFFFu) hostRowSeen = true;
    }
    return candidate;
}

}  // namespace platform
