#pragma once
// Reads and exact-length writes on non-blocking TCP sockets, with a patience
// for a stalled peer. Writes never raise SIGPIPE.
#include <sys/uio.h>

#include <cstddef>

namespace tunnel {

// How long one read or write waits for a stalled peer.
inline constexpr int kSocketPatienceMs = 10000;

// Reads whatever is waiting, up to n bytes, waiting up to the patience for
// the first byte. The count; 0 when nothing arrived within the patience; -1
// on an error or an orderly close.
long RecvSome(int socket, void* buffer, size_t n, int patienceMs);
// Writes every byte of the pieces, in order, with as few calls as the socket
// allows. The pieces are used up (advanced) as they go out. The total, or -1
// on an error or when the peer took nothing for the patience.
long SendAllv(int socket, iovec* pieces, int count, int patienceMs = kSocketPatienceMs);
long SendAll(int socket, const void* buffer, size_t n, int patienceMs = kSocketPatienceMs);

bool SetNonBlocking(int socket);
// Frames go out as soon as they are written.
bool SetNoDelay(int socket);

}  // namespace tunnel
