#pragma once
// IPv4 UDP sockets for media and STUN. Reads never block: the reader threads
// learn readiness from poll() and then drain the socket.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Ipv4Endpoint {
    uint32_t address = 0;  // host byte order
    uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
    std::string ToString() const;
};

// "a.b.c.d" to host order; false for anything else.
bool ParseIpv4(const std::string& text, uint32_t& address);
std::string FormatIpv4(uint32_t address);
// Resolves a host name or dotted address to an IPv4 address (host order).
bool ResolveIpv4(const std::string& host, uint32_t& address);

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket() { Close(); }
    UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Opens a non-blocking socket bound to port (0: any free port) on the
    // interface address (0: all interfaces).
    bool Open(uint16_t port, uint32_t interfaceAddress = 0);
    void Close();
    // Hands the descriptor over to the caller, who closes it.
    int Release();

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    uint16_t LocalPort() const;

    // Whole datagram sent: true.
    bool SendTo(const void* data, size_t size, const Ipv4Endpoint& to);
    // Bytes read (0 for an empty datagram), -1 when nothing is waiting or on error.
    long ReceiveFrom(void* buffer, size_t size, Ipv4Endpoint& from);
    // Waits up to timeoutMs for a datagram. True when one is waiting.
    bool WaitReadable(int timeoutMs) const;

private:
    int fd_ = -1;
};

}  // namespace platform
