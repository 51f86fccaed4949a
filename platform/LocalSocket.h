#pragma once
// Local (AF_UNIX) stream sockets for talking to another process of the same
// user: listen, connect, who is at the other end, and line-sized exchanges
// with a deadline. Every descriptor is close-on-exec; the caller closes it.
#include <sys/types.h>

#include <string>

namespace platform {

// Binds and listens on path, replacing a socket file left there by an
// earlier process (the caller holds the lock that says none runs). The file
// is 0600. -1 on failure (also for a path too long for a socket address).
int ListenLocal(const std::string& path);
// Connects to path; -1 when nobody listens there.
int ConnectLocal(const std::string& path);
// The user of the process at the other end, as the kernel saw it connect.
bool PeerUserId(int fd, uid_t& uid);
// Writes all of text before timeoutMs passes.
bool SendText(int fd, const std::string& text, int timeoutMs);
// Reads up to and without the first "\n". False when the peer closes first,
// when more than maxBytes come before it, or when timeoutMs passes.
bool ReadLine(int fd, size_t maxBytes, int timeoutMs, std::string& line);

}  // namespace platform
