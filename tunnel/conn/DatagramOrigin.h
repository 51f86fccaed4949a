#pragma once
// Where a received datagram came from and where it arrived: the sender's
// address and port, and the address it was sent to with the interface it came
// in on (known where the socket asks for them with IP_PKTINFO).
#include <netinet/in.h>
#include <sys/socket.h>

namespace tunnel {

struct DatagramOrigin {
    sockaddr_in source{};
    in_addr destination{};
    int interfaceIndex = 0;
    bool hasDestination = false;
};

// Decides, per datagram, whether its origin may send through a relay socket.
class DatagramFilter {
public:
    virtual ~DatagramFilter() = default;
    virtual bool accept(const DatagramOrigin& origin) = 0;
};

// Room for the IP_PKTINFO of one datagram.
inline constexpr size_t kOriginControlSize = CMSG_SPACE(sizeof(in_pktinfo));

// Points the message's name and control at `origin` and `control` (of
// kOriginControlSize bytes) before recvmsg.
inline void PrepareOrigin(msghdr& message, DatagramOrigin& origin, void* control) {
    message.msg_name = &origin.source;
    message.msg_namelen = sizeof origin.source;
    message.msg_control = control;
    message.msg_controllen = kOriginControlSize;
}

// Fills in what recvmsg left in the control data.
inline void ReadOrigin(msghdr& message, DatagramOrigin& origin) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        const auto* info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
        origin.destination = info->ipi_addr;
        origin.interfaceIndex = info->ipi_ifindex;
        origin.hasDestination = true;
    }
}

}  // namespace tunnel
