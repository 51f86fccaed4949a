/*
 * Sends one datagram per state report to the service manager's socket, opening and closing a new
 * socket for each call.
 */
#include "tunnel/main/ServiceNotifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tunnel {

ServiceNotifier::ServiceNotifier(std::string socketPath) : socketPath_(std::move(socketPath)) {}

ServiceNotifier ServiceNotifier::fromEnvironment() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    return ServiceNotifier(path ? path : "");
}

bool ServiceNotifier::notify(const std::string& state) {
    if (socketPath_.empty()) return false;
    // Only an absolute path or an "@" abstract name is used; for anything else nothing is sent.
    if (socketPath_[0] != '/' && socketPath_[0] != '@') return false;
    sockaddr_un address{};
    if (socketPath_.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
    // The address length counts no terminating NUL, so "@x" becomes the two-byte abstract name
    // "\0x" with length offsetof(sun_path) + 2.
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath_.size());

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
    ::close(fd);
    // A partial send counts as a failure.
    return sent == static_cast<ssize_t>(state.size());
}

}  // namespace tunnel
