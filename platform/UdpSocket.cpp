/*
 * Wraps one IPv4 datagram descriptor and converts between host-order Ipv4Endpoint values and
 * network-order sockaddr_in at each system call. Open makes the descriptor non-blocking and
 * close-on-exec, so a reader calls WaitReadable and then ReceiveFrom until it returns -1. The move
 * operations hand the descriptor over and leave -1 behind, so only one object closes it.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::string Ipv4Endpoint::ToString() const { return FormatIpv4(address) + ":" + std::to_string(port); }

bool ParseIpv4(const std::string& text, uint32_t& address) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = ntohl(a.s_addr);
    return true;
}

std::string FormatIpv4(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool ResolveIpv4(const std::string& host, uint32_t& address) {
    if (host.empty()) return false;
    // Dotted text never reaches the resolver. For a name, only the first IPv4 result is used.
    if (ParseIpv4(host, address)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    address = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(result);
    return true;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // Closing the held descriptor first keeps it from leaking when another replaces it.
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool UdpSocket::Open(uint16_t port, uint32_t interfaceAddress) {
    // Reopening closes any earlier descriptor, so one object never holds two.
    Close();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(interfaceAddress);
    // When bind fails (port taken, address not local), the new descriptor is closed and fd_ stays
    // -1 from Close.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void UdpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;  // never close a descriptor twice: the number may be reused already
}

// After Release, neither Close nor the destructor touches the descriptor.
int UdpSocket::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

uint16_t UdpSocket::LocalPort() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // 0 both for a closed socket and for a failed getsockname.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.sin_port);
}

bool UdpSocket::SendTo(const void* data, size_t size, const Ipv4Endpoint& to) {
    if (fd_ < 0) return false;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(to.port);
    dest.sin_addr.s_addr = htonl(to.address);
    ssize_t n;
    do {
        // MSG_NOSIGNAL keeps a send error from raising SIGPIPE. Only EINTR is retried; EAGAIN on a
        // full send buffer and a short send both give false.
        n = ::sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

long UdpSocket::ReceiveFrom(void* buffer, size_t size, Ipv4Endpoint& from) {
    if (fd_ < 0) return -1;
    sockaddr_in src{};
    socklen_t len = sizeof src;
    ssize_t n;
    do {
        n = ::recvfrom(fd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&src), &len);
    } while (n < 0 && errno == EINTR);
    // On the non-blocking socket an empty queue fails with EAGAIN. That -1 ends a drain loop, and
    // from is left unchanged.
    if (n < 0) return -1;
    from.address = ntohl(src.sin_addr.s_addr);
    from.port = ntohs(src.sin_port);
    return static_cast<long>(n);
}

bool UdpSocket::WaitReadable(int timeoutMs) const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    // Only POLLIN counts: a time-out, or error or hang-up flags alone, give false.
    return n == 1 && (p.revents & POLLIN);
}

}  // namespace platform
