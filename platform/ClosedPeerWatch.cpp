#include "platform/ClosedPeerWatch.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
// The kernel's own tcp_info, as SilentConnections reads it.
#include <linux/tcp.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/OpenDescriptors.h"

namespace platform {
namespace {

constexpr uint8_t kEstablished = 1;  // the kernel's TCP_ESTABLISHED
constexpr uint8_t kCloseWait = 8;    // the kernel's TCP_CLOSE_WAIT

struct Connection {
    int fd = -1;
    uint8_t state = 0;
    uint32_t quietMs = 0;
};

// A connection (not a listening socket) to localPort that brought bytes.
bool ConnectionTo(int fd, uint16_t localPort, Connection& out) {
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening) return false;
    sockaddr_in local{};
    length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != localPort)
        return false;
    tcp_info info{};
    length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_bytes_received == 0) return false;
    if (info.tcpi_state != kEstablished && info.tcpi_state != kCloseWait) return false;
    out.fd = fd;
    out.state = info.tcpi_state;
    out.quietMs = info.tcpi_last_data_recv;
    return true;
}

// The peer has closed and nothing it sent is left unread.
bool PeerClosed(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state != kCloseWait) return false;
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
}

bool PeerOf(int fd, uint32_t& address, uint16_t& port) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) return false;
    address = peer.sin_addr.s_addr;
    port = peer.sin_port;
    return true;
}

}  // namespace

ClosedPeerWatch::ClosedPeerWatch() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

ClosedPeerWatch::~ClosedPeerWatch() {
    if (epoll_ >= 0) ::close(epoll_);
}

size_t ClosedPeerWatch::TakeRecent(uint16_t localPort, std::chrono::milliseconds within) {
    std::vector<Connection> connections;
    for (const int fd : OpenDescriptors()) {
        Connection c;
        if (fd != epoll_ && ConnectionTo(fd, localPort, c)) connections.push_back(c);
    }
    size_t taken = 0;
    for (const Connection& c : connections) {
        if (std::chrono::milliseconds(c.quietMs) > within) continue;
        ++taken;
        if (PeerClosed(c.fd)) {
            ::shutdown(c.fd, SHUT_RDWR);
            continue;
        }
        Peer peer;
        if (epoll_ < 0 || !PeerOf(c.fd, peer.address, peer.port)) continue;
        epoll_event event{};
        event.events = EPOLLRDHUP | EPOLLET;
        event.data.fd = c.fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event) != 0 &&
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event) != 0)
            continue;
        watched_[c.fd] = peer;
    }
    return taken;
}

std::chrono::milliseconds ClosedPeerWatch::UntilNextLook() const {
    const auto since = std::chrono::steady_clock::now() - lastLook_;
    if (since >= kLookGap) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(kLookGap - since);
}

size_t ClosedPeerWatch::TakeSinceLastLook(uint16_t localPort) {
    const auto now = std::chrono::steady_clock::now();
    // The kernel counts in milliseconds, and bytes come a moment before the
    // owner reads them; a first look reaches a few seconds back.
    constexpr std::chrono::milliseconds kMargin{200};
    constexpr std::chrono::milliseconds kFurthest{5000};
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastLook_);
    lastLook_ = now;
    return TakeRecent(localPort, std::min(since, kFurthest) + kMargin);
}

size_t ClosedPeerWatch::Process() {
    if (epoll_ < 0) return 0;
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_, events, 64, 0);
    size_t shut = 0;
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        auto found = watched_.find(fd);
        if (found == watched_.end()) continue;
        const Peer was = found->second;
        watched_.erase(found);
        Peer now;
        // Still the connection that was taken: its owner has not closed it.
        const bool same = PeerOf(fd, now.address, now.port) && now == was;
        if (same) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        if (same && PeerClosed(fd) && ::shutdown(fd, SHUT_RDWR) == 0) ++shut;
    }
    return shut;
}

}  // namespace platform
