#pragma once
// Pieces for relaying real datagrams in one process: a relay side (its own
// port pool, relay thread and range), UDP parties on 127.0.0.1 and SDP for
// them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tunnel/media/BridgeRTPHandler.h"
#include "tunnel/media/PortPool.h"
#include "tunnel/media/RTPSessionImpl.h"
#include "tests/support/FreeUdpPorts.h"

namespace mediatest {

// Each side relays on a range of its own. The ranges come from runs of ports
// free when drawn, and the two sides of one call get separate ones: a side
// skips only so many taken pairs before it gives up, and another side's
// growing block of pairs inside its range would run past that.
constexpr int kSidePorts = 400;

struct RelaySide {
    explicit RelaySide(int firstPort = testsupport::FreeUdpPortRun(kSidePorts)) : first(firstPort) {}
    tunnel::MediaContext context() { return {&pool, &handler, first, first + kSidePorts - 1, idleLimitMs}; }
    tunnel::RTPSessionImpl* NewSession(tunnel::TunnelHolder tunnel) {
        auto* session = new tunnel::RTPSessionImpl(std::move(tunnel), context());
        sessions.emplace_back(session);
        return session;
    }
    int first;
    int64_t idleLimitMs = tunnel::kDefaultIdleLimitMs;
    tunnel::PortPool pool;
    tunnel::BridgeRTPHandler handler;
    std::vector<MTObjects::THolder<tunnel::RTPSessionImpl>> sessions;
};

// A UDP socket on 127.0.0.1 (or another address of this host) playing a SIP
// party's media end.
class UdpParty {
public:
    explicit UdpParty(const char* host = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpParty() { ::close(fd_); }
    UdpParty(const UdpParty&) = delete;
    int fd() const { return fd_; }
    int port() const { return port_; }

    bool SendTo(int port, const std::string& text, const char* host = "127.0.0.1") const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
               static_cast<ssize_t>(text.size());
    }
    // The next datagram, or "" when none came within timeoutMs.
    std::string Receive(int timeoutMs = 20000) const {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) != 1) return "";
        char buffer[4096];
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
    }
    // True when a datagram is waiting right now.
    bool Pending() const {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// One audio line at `host` with RTCP where `rtcp` is, and a direction
// attribute when one is given ("sendonly" for a hold).
inline std::string AudioSdp(int rtp, int rtcp, const std::string& direction = "",
                            const std::string& host = "127.0.0.1") {
    return "v=0\r\no=- 1 1 IN IP4 " + host + "\r\ns=-\r\nc=IN IP4 " + host + "\r\nt=0 0\r\nm=audio " +
           std::to_string(rtp) + " RTP/AVP 0\r\na=rtcp:" + std::to_string(rtcp) + "\r\n" +
           (direction.empty() ? "" : "a=" + direction + "\r\n");
}

// An RTP packet (PCMU, 160 samples) with the sequence number given.
inline std::string RtpPacket(uint16_t sequence) {
    std::string packet(172, '\x7f');
    packet[0] = '\x80';
    packet[1] = 0;
    packet[2] = static_cast<char>(sequence >> 8);
    packet[3] = static_cast<char>(sequence & 0xFF);
    return packet;
}

// The port of the first m= line of an SDP.
inline int MediaPort(const std::string& sdp) {
    size_t at = sdp.find("m=audio ");
    return at == std::string::npos ? 0 : std::stoi(sdp.substr(at + 8));
}

inline size_t OpenDescriptors() {
    size_t count = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

}  // namespace mediatest
