#pragma once
// Which epoll instance of this process watches a descriptor, and what a set
// waits for on each descriptor it watches, read from the kernel's descriptor
// tables (/proc/self/fdinfo): a library that waits on an epoll set of its
// own does not hand its descriptor out, but a descriptor we gave it to watch
// names the set.
#include <cstdint>
#include <vector>

namespace platform {

struct EpollInterest {
    int fd = -1;
    uint32_t events = 0;  // EPOLLIN, EPOLLOUT, ... as the set was last told
};

// Every descriptor the epoll set watches, with what it waits for; empty
// when the set cannot be read.
std::vector<EpollInterest> EpollInterestList(int epollFd);

// The epoll descriptor whose interest list holds fd; -1 when none does (or
// when more than one does, so the answer could be the wrong set).
int FindEpollWatching(int fd);

// Whether a wait on the descriptor can work at all: false when it is closed
// or in error (what a wait on it would fail with), true otherwise. Never waits.
bool CanWaitOn(int fd);

}  // namespace platform
