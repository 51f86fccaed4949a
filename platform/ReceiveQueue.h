#pragma once
// The room a socket has for datagrams not yet read. The system caps what a
// process may ask for (net.core.rmem_max) unless it may administer the
// network; the kernel counts a datagram at what it takes in memory, often
// twice or more its size.
#include <cstddef>

namespace platform {

// Gives the socket room for `bytes` as the kernel counts them, past the
// system's cap where the process is allowed; never less room than it had.
// The room it has now (0 when that cannot be read).
size_t GrowReceiveQueue(int fd, size_t bytes);

// The most a process without that right may give a socket, as the kernel
// counts it (0 when the system does not say).
size_t ReceiveQueueCap();

}  // namespace platform
