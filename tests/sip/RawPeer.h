#pragma once
// A raw UDP peer on loopback for SIP tests: sends any bytes, reads responses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace siptest {

// A raw UDP peer: sends a request and reads responses.
class RawPeer {
public:
    RawPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawPeer() { close(fd_); }
    int Port() const { return port_; }
    void Send(const std::string& text, int to) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(to));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next response whose status line holds `status` and whose Call-ID is callId.
    bool WaitResponse(int status, const std::string& callId, std::string& out, int timeoutMs = 5000) {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            long n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::string text(buf, static_cast<size_t>(n));
            if (text.rfind("SIP/2.0 " + std::to_string(status), 0) == 0 &&
                text.find("Call-ID: " + callId) != std::string::npos) {
                out = text;
                return true;
            }
        }
        return false;
    }

    // The status of the next response with Call-ID callId; 0 when none came.
    int WaitAnyResponse(const std::string& callId, std::string& out, int timeoutMs = 5000) {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            long n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::string text(buf, static_cast<size_t>(n));
            if (text.rfind("SIP/2.0 ", 0) != 0 || text.find("Call-ID: " + callId + "\r\n") == std::string::npos)
                continue;
            out = text;
            return std::atoi(text.c_str() + 8);
        }
        return 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace siptest
