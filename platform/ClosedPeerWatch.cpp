#include "platform/ClosedPeerWatch.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
// The kernel's own tcp_info, as SilentConnections reads it.
#include <linux/tcp.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/EpollWatcher.h"

namespace platform {
namespace {

constexpr uint8_t kEstablished = 1;  // the kernel's TCP_ESTABLISHED
constexpr uint8_t kCloseWait = 8;    // the kernel's TCP_CLOSE_WAIT

uint8_t TcpState(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_state;
}

// A TCP connection (not a listening socket) that is up or that its peer closed.
bool IsConnection(int fd) {
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening) return false;
    const uint8_t state = TcpState(fd);
    return state == kEstablished || state == kCloseWait;
}

// The peer has closed, and nothing of ours waits to be sent: an owner that
// stopped reading only to finish sending after the peer's close is left to
// finish. Bytes the peer sent before closing may be left unread: the owner
// reads no more.
bool Abandoned(int fd) {
    if (TcpState(fd) != kCloseWait) return false;
    int unsent = 0;
    return ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent == 0;
}

}  // namespace

bool ClosedPeerWatch::Peer::operator==(const Peer& other) const {
    return length == other.length && std::memcmp(&address, &other.address, length) == 0;
}

bool ClosedPeerWatch::PeerOf(int fd, Peer& peer) {
    peer.length = sizeof peer.address;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer.address), &peer.length) == 0;
}

ClosedPeerWatch::ClosedPeerWatch() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

ClosedPeerWatch::~ClosedPeerWatch() {
    if (epoll_ >= 0) ::close(epoll_);
}

bool ClosedPeerWatch::FindOwnerSet() {
    ownerSet_ = FindEpollWatching(epoll_);
    return ownerSet_ >= 0;
}

std::vector<int> ClosedPeerWatch::Unread() const {
    std::vector<int> fds;
    if (ownerSet_ < 0) return fds;
    for (const EpollInterest& watched : EpollInterestList(ownerSet_))
        if (!(watched.events & EPOLLIN)) fds.push_back(watched.fd);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::chrono::milliseconds ClosedPeerWatch::UntilNextLook() const {
    const auto since = std::chrono::steady_clock::now() - lastLook_;
    if (since >= kLookGap) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(kLookGap - since);
}

size_t ClosedPeerWatch::TakeUnread() {
    lastLook_ = std::chrono::steady_clock::now();
    size_t taken = 0;
    for (const int fd : Unread()) {
        if (fd == epoll_ || !IsConnection(fd)) continue;
        ++taken;
        if (Abandoned(fd)) {
            ::shutdown(fd, SHUT_RDWR);
            continue;
        }
        Peer peer;
        if (epoll_ < 0 || !PeerOf(fd, peer)) continue;
        epoll_event event{};
        event.events = EPOLLRDHUP | EPOLLET;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0 && ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0)
            continue;
        watched_[fd] = peer;
    }
    return taken;
}

size_t ClosedPeerWatch::Process() {
    if (epoll_ < 0) return 0;
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_, events, 64, 0);
    if (n <= 0) return 0;
    const std::vector<int> unread = Unread();
    size_t shut = 0;
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        auto found = watched_.find(fd);
        if (found == watched_.end()) continue;
        const Peer was = found->second;
        watched_.erase(found);
        Peer now;
        // Still the connection that was taken, and its owner still does not
        // read it: it has not closed it meanwhile.
        const bool same = PeerOf(fd, now) && now == was;
        if (same) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        if (same && std::binary_search(unread.begin(), unread.end(), fd) && Abandoned(fd) &&
            ::shutdown(fd, SHUT_RDWR) == 0)
            ++shut;
    }
    return shut;
}

}  // namespace platform
