/*
 * Learns about epoll sets by reading /proc: IsEpoll checks a descriptor's link target,
 * EpollInterestList parses an epoll descriptor's fdinfo, and FindEpollWatching combines both over
 * every open descriptor to find the single set holding a given descriptor. CanWaitOn checks that
 * poll accepts a descriptor.
 */
#include "platform/EpollWatcher.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/OpenDescriptors.h"

namespace platform {
namespace {

bool IsEpoll(int fd) {
    char target[64] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminator; the zeroed buffer and size - 1 supply one, and a longer
    // target is cut short, so it never matches.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && std::strcmp(target, "anon_inode:[eventpoll]") == 0;
}

bool Watches(int epollFd, int fd) {
    for (const EpollInterest& watched : EpollInterestList(epollFd))
        if (watched.fd == fd) return true;
    return false;
}

}  // namespace

// An epoll descriptor's fdinfo lists each watched descriptor as
// "tfd: N events: HEX data: ...".
std::vector<EpollInterest> EpollInterestList(int epollFd) {
    std::vector<EpollInterest> list;
    std::string info = "/proc/self/fdinfo/" + std::to_string(epollFd);
    FILE* file = std::fopen(info.c_str(), "re");
    if (!file) return list;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        EpollInterest watched;
        unsigned events = 0;
        // The other fdinfo lines fail the two-field match and are skipped.
        if (std::sscanf(line, "tfd: %d events: %x", &watched.fd, &events) != 2) continue;
        watched.events = events;
        list.push_back(watched);
    }
    std::fclose(file);
    return list;
}

int FindEpollWatching(int fd) {
    if (fd < 0) return -1;
    int result = -1;
    int matches = 0;
    for (const int epollFd : OpenDescriptors()) {
        if (!IsEpoll(epollFd) || !Watches(epollFd, fd)) continue;
        result = epollFd;
        ++matches;
    }
    // No set, or two or more, gives -1, so a caller never picks between sets.
    return matches == 1 ? result : -1;
}

bool CanWaitOn(int fd) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return false;
    // POLLNVAL means the descriptor is not open.
    return !(entry.revents & (POLLNVAL | POLLERR));
}

}  // namespace platform
