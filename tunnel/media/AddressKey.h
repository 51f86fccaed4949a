#pragma once
// The relay's address keys: "a.b.c.d:port", as an SDP names a stream.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <string_view>

namespace tunnel {

// The key as a socket address; false for anything else, port 0 included.
inline bool ParseAddressKey(std::string_view key, sockaddr_in& out) {
    const size_t colon = key.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= key.size() || colon > 15) return false;
    char host[16] = {};
    key.copy(host, colon);
    unsigned long port = 0;
    for (char c : key.substr(colon + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        port = port * 10 + static_cast<unsigned long>(c - '0');
        if (port > 65535) return false;
    }
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    return port != 0 && ::inet_pton(AF_INET, host, &out.sin_addr) == 1;
}

}  // namespace tunnel
