#pragma once
// The relay's local UDP ports, handed out in pairs: an even port for RTP and
// the next odd one for RTCP. The pool only remembers which pairs are taken;
// whether a port can really be bound is for the caller to find out, and a
// pair that fails to bind simply stays free.
#include <cstdint>
#include <mutex>
#include <vector>

namespace tunnel {

class PortPool {
public:
    // The one pool of the service, shared by every bridge and call.
    static PortPool& instance();

    // The even RTP port of a free pair of first..last (both inclusive), or 0.
    // The pair is not marked: the caller marks it once both ports are bound.
    int allocate(int first, int last);
    // Sets the range to `count` ports from `first` (made even), keeping the
    // marks of ports present in both ranges. Nonsense ranges are ignored.
    void resize(int first, int count);
    // Marks the pair whose even port this is used or free.
    void setUsed(int port, bool used);

    // Pairs marked used; for diagnostics and tests.
    int usedPairs() const;

private:
    int findFrom(int from, int to) const;

    mutable std::recursive_mutex lock_;
    int cursor_ = 0;
    std::vector<uint8_t> usage_;  // empty until a range is set
    int first_ = 0;
    int size_ = 0;
};

}  // namespace tunnel
