#include "tunnel/media/SourceLatch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include "tunnel/media/AddressKey.h"
#include "tunnel/media/RTPSessionImpl.h"
#include "tunnel/sip/SiteSide.h"

namespace tunnel {
namespace {

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string Text(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

SourceLatch::SourceLatch(const std::string& expected, const std::string& announced, int announcedInterface,
                         const std::string& signalling, bool sdpAddressKnown, bool partyOnThisHost, SiteSide* side)
    : side_(side), announcedInterface_(announcedInterface), partyOnThisHost_(partyOnThisHost) {
    haveExpected_ = ParseAddressKey(expected, expected_) && expected_.sin_addr.s_addr != htonl(INADDR_ANY);
    haveSignalling_ =
        ::inet_pton(AF_INET, signalling.c_str(), &signalling_) == 1 && signalling_.s_addr != htonl(INADDR_ANY);
    strict_ = haveExpected_ && sdpAddressKnown;
    haveAnnounced_ = ::inet_pton(AF_INET, announced.c_str(), &announced_) == 1;
    if (side_) {
        if (haveExpected_) expectedInterface_ = side_->interfaceFor(ntohl(expected_.sin_addr.s_addr));
        if (haveSignalling_) signallingInterface_ = side_->interfaceFor(ntohl(signalling_.s_addr));
    }
}

SourceLatch::Rank SourceLatch::rankOf(const DatagramOrigin& origin, int& sideInterface, bool& misrouted) const {
    const in_addr from = origin.source.sin_addr;
    if (haveExpected_ && from.s_addr == expected_.sin_addr.s_addr) {
        sideInterface = expectedInterface_;
        misrouted = !cameInOn(origin, sideInterface);
        if (misrouted) return kNone;
        return origin.source.sin_port == expected_.sin_port ? kExact : kPartyAddress;
    }
    if (haveSignalling_ && from.s_addr == signalling_.s_addr) {
        sideInterface = signallingInterface_;
        misrouted = !cameInOn(origin, sideInterface);
        return misrouted ? kNone : kPartyAddress;
    }
    if (partyOnThisHost_ && haveAnnounced_ && from.s_addr == announced_.s_addr && fromThisHost(origin)) {
        sideInterface = SiteSide::LoopbackIndex();
        return kPartyAddress;
    }
    // Once a known address of a party that sends from its SDP's address has
    // been heard, nobody else is learnt; before, only a source whose side
    // can be told.
    if (strict_ && (rank_ >= kPartyAddress || !side_ || !origin.hasDestination)) return kNone;
    // Without an address the party was told, or without word of where the
    // datagram arrived, there is no side to hold it to.
    if (!haveAnnounced_ || !origin.hasDestination) return kPartySide;
    if (origin.destination.s_addr != announced_.s_addr) return kNone;
    if (announcedInterface_ == 0 || origin.interfaceIndex == announcedInterface_ ||
        origin.interfaceIndex == SiteSide::LoopbackIndex())
        return kPartySide;
    return kNone;
}

bool SourceLatch::cameInOn(const DatagramOrigin& origin, int sideInterface) const {
    return sideInterface <= 0 || !origin.hasDestination || origin.interfaceIndex == sideInterface ||
           (sideInterface == SiteSide::LoopbackIndex() && fromThisHost(origin));
}

bool SourceLatch::fromThisHost(const DatagramOrigin& origin) const {
    if (origin.interfaceIndex == SiteSide::LoopbackIndex()) return true;
    // Only to the address the party was told: a forger let in by accept_local
    // then has to stand where the party's own side is.
    return origin.hasDestination && haveAnnounced_ && origin.destination.s_addr == announced_.s_addr &&
           announcedInterface_ > 0 && origin.interfaceIndex == announcedInterface_;
}

bool SourceLatch::accept(const DatagramOrigin& origin) { return acceptAt(origin, IdleClockMs()); }

void SourceLatch::drop(const DatagramOrigin& origin, bool misrouted) {
    if (dropped_++ == 0) firstDropped_ = origin.source;
    if (!misrouted) return;
    if (misrouted_++ == 0) {
        firstMisrouted_ = origin.source;
        firstMisroutedInterface_ = origin.interfaceIndex;
    }
}

bool SourceLatch::acceptAt(const DatagramOrigin& origin, int64_t nowMs) {
    if (rank_ != kNone && SameEndpoint(origin.source, latched_)) {
        if (!cameInOn(origin, latchedInterface_)) {
            drop(origin, true);
            return false;
        }
        heardAtMs_ = nowMs;
        return true;
    }
    int sideInterface = 0;
    bool misrouted = false;
    const Rank rank = rankOf(origin, sideInterface, misrouted);
    bool take = false;
    if (rank > rank_) {
        // A known address above a learnt source, the SDP's own port above
        // another of its address; the first source of all.
        take = true;
    } else if (rank != kNone && nowMs - heardAtMs_ >= kFollowAfterMs) {
        // The source taken fell silent: the party moved to another port of a
        // known address, or of the address it was learnt at.
        take = rank >= kPartyAddress || origin.source.sin_addr.s_addr == latched_.sin_addr.s_addr;
    }
    if (take && rank == kPartySide && side_) {
        // Looked up only for a source about to be learnt: a stranger that
        // sprays costs no lookup once a source is taken.
        sideInterface = side_->interfaceFor(ntohl(origin.source.sin_addr.s_addr));
        misrouted = !cameInOn(origin, sideInterface);
        // A party that sends from its SDP's address is on the site's side,
        // and so is whatever stands in for it: a host beyond this one (a
        // party on this host is known by its addresses already).
        take = !misrouted && (!strict_ || (sideInterface != 0 && sideInterface != SiteSide::LoopbackIndex()));
    }
    if (take) {
        latched_ = origin.source;
        latchedInterface_ = sideInterface;
        rank_ = rank;
        heardAtMs_ = nowMs;
        return true;
    }
    drop(origin, misrouted);
    return false;
}

std::string SourceLatch::firstDropped() const { return dropped_ ? Text(firstDropped_) : std::string(); }

std::string SourceLatch::firstMisrouted() const {
    if (!misrouted_) return "";
    char name[IF_NAMESIZE] = "";
    const std::string interface =
        ::if_indextoname(static_cast<unsigned>(firstMisroutedInterface_), name) ? std::string(name)
                                                                                 : std::to_string(firstMisroutedInterface_);
    return Text(firstMisrouted_) + " (came in on " + interface + ")";
}

int SourceLatch::InterfaceOf(const std::string& address) {
    in_addr wanted{};
    if (::inet_pton(AF_INET, address.c_str(), &wanted) != 1) return 0;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    int index = 0;
    for (const ifaddrs* entry = list; entry && !index; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == wanted.s_addr)
            index = static_cast<int>(::if_nametoindex(entry->ifa_name));
    }
    ::freeifaddrs(list);
    return index;
}

}  // namespace tunnel
