#pragma once
// The loopback address at a port, as the benches' own sockets send to it.
#include <netinet/in.h>

#include <cstdint>

namespace benchsupport {

inline sockaddr_in Loopback(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

}  // namespace benchsupport
