#pragma once
// Plain TCP sockets on 127.0.0.1 for playing the far end of a connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tunneltest {

// A listener on a port the system picks.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }
    // A blocking accepted socket, or -1.
    int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_;
    uint16_t port_ = 0;
};

// A blocking client socket connected to 127.0.0.1:port, or -1. With a
// patience, the connect and each send give up after it, so a program whose
// backlog or window is full cannot stop the caller.
inline int ConnectLoopback(uint16_t port, std::chrono::milliseconds patience = std::chrono::milliseconds(0)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (patience.count() > 0) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(patience).count();
        timeval limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A blocking client socket connected to 127.0.0.1:port from a loopback
// address of the caller's choice (127.0.0.0/8), or -1.
inline int ConnectFrom(const std::string& from, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &me.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// As much of the bytes as the peer takes; false when it stopped taking them
// (closed, or a send timeout passed) before the end.
inline bool SendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

inline bool WriteBytes(int fd, const std::vector<uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Exactly n bytes, or fewer when the peer closed or nothing came for timeoutMs.
inline std::vector<uint8_t> ReadBytes(int fd, size_t n, int timeoutMs = 30000) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < n) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0) break;
        uint8_t chunk[4096];
        ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, n - bytes.size()), 0);
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

// The payloads of the frames read until the peer closes, keep-alives left out.
inline std::vector<std::string> ReadFramesUntilClose(int fd) {
    std::vector<std::string> payloads;
    for (;;) {
        std::vector<uint8_t> header = ReadBytes(fd, 4);
        if (header.size() < 4) return payloads;
        size_t length = header[0] | (header[1] << 8);
        std::vector<uint8_t> payload = ReadBytes(fd, length);
        if (payload.size() < length) return payloads;
        std::string text(payload.begin(), payload.end());
        if (text != "LAPK") payloads.push_back(text);
    }
}

// Whether the peer closed the connection within the patience; whatever it
// sent first (keep-alives, an answer) is read and ignored.
inline bool ClosedWithin(int fd, std::chrono::milliseconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) != 1) continue;
        uint8_t chunk[4096];
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0) return true;
    }
    return false;
}

inline std::vector<uint8_t> Frame(const std::string& payload) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8),
                               static_cast<uint8_t>(~payload.size()), static_cast<uint8_t>(~payload.size() >> 8)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

}  // namespace tunneltest
