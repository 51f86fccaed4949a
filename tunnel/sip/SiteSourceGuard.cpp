#include "tunnel/sip/SiteSourceGuard.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/OpenDescriptors.h"

namespace tunnel {
namespace {

// A program's length is bounded by the kernel (BPF_MAXINSNS); a side of more
// networks than fit is not guarded past them.
constexpr size_t kMostNetworks = 500;
constexpr uint32_t kPass = 0xFFFFFFFFu;
constexpr uint32_t kDrop = 0;

sock_filter Statement(uint16_t code, uint32_t k) { return sock_filter{code, 0, 0, k}; }
sock_filter Jump(uint16_t code, uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
    return sock_filter{code, ifTrue, ifFalse, k};
}

bool InodeOf(int fd, ino_t& inode) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    inode = status.st_ino;
    return true;
}

bool Drops(int fd, uint32_t& drops) {
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof(uint32_t))
        return false;
    drops = memory[SK_MEMINFO_DROPS];
    return true;
}

// Whether fd is an IPv4 UDP socket bound to port.
bool UdpOnPort(int fd, uint16_t port) {
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) return false;
    sockaddr_in bound{};
    length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return false;
    return bound.sin_family == AF_INET && ntohs(bound.sin_port) == port;
}

}  // namespace

std::vector<sock_filter> SiteSourceGuard::Program(const std::vector<SiteSide::Network>& side) {
    std::vector<sock_filter> program{
        // M[0] = the interface the datagram came in on; X = its source.
        Statement(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_IFINDEX)),
        Statement(BPF_ST, 0),
        Statement(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF + 12)),
        Statement(BPF_MISC | BPF_TAX, 0),
    };
    size_t count = 0;
    for (const SiteSide::Network& network : side) {
        if (++count > kMostNetworks) break;
        if (network.interfaceIndex <= 0) {
            // Its interface is not known: it passes, and no wider network holds it to one.
            program.push_back(Statement(BPF_MISC | BPF_TXA, 0));
            program.push_back(Statement(BPF_ALU | BPF_AND | BPF_K, network.mask));
            program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, network.address, 0, 1));
            program.push_back(Statement(BPF_RET | BPF_K, kPass));
            continue;
        }
        // Seven statements a network: the next network's begin four past the match.
        program.push_back(Statement(BPF_MISC | BPF_TXA, 0));
        program.push_back(Statement(BPF_ALU | BPF_AND | BPF_K, network.mask));
        program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, network.address, 0, 4));
        program.push_back(Statement(BPF_LD | BPF_MEM, 0));
        program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(network.interfaceIndex), 0, 1));
        program.push_back(Statement(BPF_RET | BPF_K, kPass));
        program.push_back(Statement(BPF_RET | BPF_K, kDrop));
    }
    program.push_back(Statement(BPF_RET | BPF_K, kPass));
    return program;
}

size_t SiteSourceGuard::guard(uint16_t port) {
    std::vector<sock_filter> program = Program(side_.networks());
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    std::vector<Guarded> guarded;
    added_.clear();
    for (const int fd : platform::OpenDescriptors()) {
        Guarded socket{fd};
        if (!UdpOnPort(fd, port) || !InodeOf(fd, socket.inode)) continue;
        if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0) continue;
        // A socket guarded before keeps its count; a new one starts from now.
        bool known = false;
        for (const Guarded& before : guarded_)
            if (before.fd == fd && before.inode == socket.inode) {
                socket.drops = before.drops;
                known = true;
            }
        if (!known) {
            if (!Drops(fd, socket.drops)) socket.drops = 0;
            added_.push_back(fd);
        }
        guarded.push_back(socket);
    }
    guarded_ = std::move(guarded);
    if (!lastCounters_) lastCounters_ = platform::ReadUdpCounters();
    return guarded_.size();
}

SiteSourceGuard::Dropped SiteSourceGuard::takeDropped() {
    uint64_t total = 0;
    for (Guarded& socket : guarded_) {
        ino_t inode = 0;
        uint32_t drops = 0;
        if (!InodeOf(socket.fd, inode) || inode != socket.inode || !Drops(socket.fd, drops)) continue;
        total += drops - socket.drops;
        socket.drops = drops;
    }
    // The namespace's counters are read after the sockets': a drop counted
    // between the two readings shows in the namespace's first, so what it
    // counted beyond the sockets' drops waits one reading for theirs.
    Dropped dropped;
    const std::optional<platform::UdpCounters> counters = platform::ReadUdpCounters();
    if (!counters || !lastCounters_) {
        dropped.unknown = total;
        if (counters) lastCounters_ = counters;
        return dropped;
    }
    // Counters that went back (read from another namespace) tell nothing.
    const uint64_t counted = counters->noRoom > lastCounters_->noRoom ? counters->noRoom - lastCounters_->noRoom : 0;
    const uint64_t known = counted + carriedNoRoom_;
    dropped.noRoom = std::min(total, known);
    carriedNoRoom_ = std::min(counted, known - dropped.noRoom);
    dropped.forged = total - dropped.noRoom;
    lastCounters_ = counters;
    return dropped;
}

}  // namespace tunnel
