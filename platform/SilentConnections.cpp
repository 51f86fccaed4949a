#include "platform/SilentConnections.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
// The kernel's own tcp_info: the C library's lacks the byte counts.
#include <linux/tcp.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

constexpr uint8_t kEstablished = 1;  // the kernel's TCP_ESTABLISHED

uint16_t LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// An established TCP connection (not a listening socket): whether its peer
// ever sent a byte, and how long ago it last did; the kernel counts that
// from the connection's set-up, so with nothing received it is its age.
struct Connection {
    int fd = -1;
    bool silent = false;
    uint32_t quietMs = 0;
};

bool Established(int fd, Connection& out) {
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening) return false;
    tcp_info info{};
    length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state != kEstablished) return false;
    out.fd = fd;
    out.silent = info.tcpi_bytes_received == 0;
    out.quietMs = info.tcpi_last_data_recv;
    return true;
}

// Every descriptor of the process: calls each(fd); the count.
template <typename Each>
size_t ForEachDescriptor(Each each) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return 0;
    const int own = ::dirfd(folder);
    size_t count = 0;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        ++count;
        each(fd);
    }
    ::closedir(folder);
    return count;
}

// Passes this many in half a second is a spinning loop: a busy phone or
// service passes a few hundred times a second at most.
constexpr uint32_t kSpinPasses = 2000;
constexpr auto kSpinWindow = std::chrono::milliseconds(500);
// Descriptors kept free: a spinning loop with fewer free sheds.
constexpr size_t kReserve = 32;

}  // namespace

size_t ShutDownSilentConnections(uint16_t localPort, std::chrono::milliseconds idle) {
    size_t shut = 0;
    ForEachDescriptor([&](int fd) {
        Connection c;
        if (LocalPort(fd) != localPort || !Established(fd, c)) return;
        if (c.silent && std::chrono::milliseconds(c.quietMs) >= idle && ::shutdown(fd, SHUT_RDWR) == 0) ++shut;
    });
    return shut;
}

size_t ShedConnectionsIfOutOfDescriptors(uint16_t localPort) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    const size_t allowed = static_cast<size_t>(limit.rlim_cur);
    std::vector<Connection> peers;
    const size_t open = ForEachDescriptor([&](int fd) {
        Connection c;
        if (LocalPort(fd) == localPort && Established(fd, c)) peers.push_back(c);
    });
    if (open + kReserve < allowed) return 0;
    // Those that never said a word first, then the longest quiet.
    std::sort(peers.begin(), peers.end(), [](const Connection& a, const Connection& b) {
        return a.silent != b.silent ? a.silent : a.quietMs > b.quietMs;
    });
    const size_t excess = open - std::min(open, allowed * 3 / 4);
    size_t shut = 0;
    for (size_t i = 0; i < peers.size() && shut < excess; ++i)
        if (::shutdown(peers[i].fd, SHUT_RDWR) == 0) ++shut;
    return shut;
}

DescriptorGuard::DescriptorGuard(uint16_t localPort)
    : port_(localPort), spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

DescriptorGuard::~DescriptorGuard() {
    if (spare_ >= 0) ::close(spare_);
}

void DescriptorGuard::Pass() {
    if (++passes_ < kSpinPasses) return;
    const auto now = std::chrono::steady_clock::now();
    const bool spinning = now - since_ < kSpinWindow;
    passes_ = 0;
    since_ = now;
    if (!spinning) return;
    // Reading the list of descriptors takes one.
    if (spare_ >= 0) ::close(spare_);
    ShedConnectionsIfOutOfDescriptors(port_);
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace platform
