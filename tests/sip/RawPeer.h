#pragma once
// A raw UDP peer on loopback for SIP tests: sends any bytes, reads responses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace siptest {

// A UDP socket bound to 127.0.0.1 on a port the system picks, given in port.
// Not inherited by the programs a test starts meanwhile.
inline int BindLoopbackUdp(int& port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Sends text as one datagram from fd to 127.0.0.1:port.
inline void SendLoopbackUdp(int fd, const std::string& text, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// A raw UDP peer: sends a request and reads responses.
class RawPeer {
public:
    RawPeer() { fd_ = BindLoopbackUdp(port_); }
    ~RawPeer() { close(fd_); }
    int Port() const { return port_; }
    void Send(const std::string& text, int to) { SendLoopbackUdp(fd_, text, to); }
    // The next response whose status line holds `status` and whose Call-ID is callId.
    bool WaitResponse(int status, const std::string& callId, std::string& out, int timeoutMs = 5000) {
        return WaitFor(
            [&](const std::string& text) {
                return text.rfind("SIP/2.0 " + std::to_string(status), 0) == 0 &&
                       text.find("Call-ID: " + callId) != std::string::npos;
            },
            out, timeoutMs);
    }

    // The status of the next response with Call-ID callId; 0 when none came.
    int WaitAnyResponse(const std::string& callId, std::string& out, int timeoutMs = 5000) {
        bool came = WaitFor(
            [&](const std::string& text) {
                return text.rfind("SIP/2.0 ", 0) == 0 && text.find("Call-ID: " + callId + "\r\n") != std::string::npos;
            },
            out, timeoutMs);
        return came ? std::atoi(out.c_str() + 8) : 0;
    }

private:
    // The next datagram that matches, skipping the others.
    bool WaitFor(const std::function<bool(const std::string&)>& match, std::string& out, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            long n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::string text(buf, static_cast<size_t>(n));
            if (!match(text)) continue;
            out = text;
            return true;
        }
        return false;
    }

    int fd_ = -1;
    int port_ = 0;
};

}  // namespace siptest
