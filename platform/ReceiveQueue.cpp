#include "platform/ReceiveQueue.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <fstream>

namespace platform {
namespace {

size_t Room(int fd) {
    int room = 0;
    socklen_t length = sizeof room;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, &length) != 0 || room < 0) return 0;
    return static_cast<size_t>(room);
}

}  // namespace

size_t GrowReceiveQueue(int fd, size_t bytes) {
    const size_t had = Room(fd);
    if (had >= bytes) return had;
    // The kernel gives twice what is asked: the other half is its own
    // bookkeeping of each datagram.
    const int asked = static_cast<int>(std::min<size_t>(bytes / 2 + 1, INT_MAX / 2));
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) == 0) return Room(fd);
    // Without the right, what the cap allows, unless that is less than the
    // socket had.
    if (had < ReceiveQueueCap()) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    return Room(fd);
}

size_t ReceiveQueueCap() {
    std::ifstream file("/proc/sys/net/core/rmem_max");
    size_t cap = 0;
    return file >> cap ? cap * 2 : 0;
}

}  // namespace platform
