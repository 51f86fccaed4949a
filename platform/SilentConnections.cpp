#include "platform/SilentConnections.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
// The kernel's own tcp_info: the C library's lacks the byte counts.
#include <linux/tcp.h>

#include <cstdlib>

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

// A connection (not the listening socket) whose peer sent nothing in all
// the time it has been up: the kernel counts from its set-up what it last
// received, so with nothing received that is the connection's age.
bool SilentSince(int fd, std::chrono::milliseconds idle) {
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening) return false;
    tcp_info info{};
    length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    if (info.tcpi_state != kEstablished || info.tcpi_bytes_received != 0) return false;
    return std::chrono::milliseconds(info.tcpi_last_data_recv) >= idle;
}

}  // namespace

size_t ShutDownSilentConnections(uint16_t localPort, std::chrono::milliseconds idle) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return 0;
    const int own = ::dirfd(folder);
    size_t shut = 0;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own || LocalPort(fd) != localPort || !SilentSince(fd, idle)) continue;
        if (::shutdown(fd, SHUT_RDWR) == 0) ++shut;
    }
    ::closedir(folder);
    return shut;
}

}  // namespace platform
