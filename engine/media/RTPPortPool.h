#pragma once
// Hands out even/odd UDP port pairs (RTP even, RTCP odd) from the configured
// range. Consecutive allocations walk upward; a freed pair is reused once the
// cursor wraps, so a late packet of an ended call rarely meets a new call.
#include <cstdint>
#include <mutex>
#include <vector>

class RTPPortPool {
public:
    static RTPPortPool& Instance();

    // Ignored unless count > 1 and 0 < first < 65532. An odd first moves up
    // one, an odd count loses one. Marks of ports in both ranges are kept.
    void SetRange(int first, int count);
    // The even port of a free pair in [first, last], or 0. Does not mark it.
    int Allocate(int first, int last);
    // Marks (1) or frees (0) the pair starting at port; outside ports are ignored.
    void SetInUse(int port, int flag);

    int FirstPort() const;
    int Size() const;

private:
    void SetRangeLocked(int first, int count);
    int SearchLocked(int from, int to);
    mutable std::mutex lock_;
    int cursor_ = 0;
    std::vector<uint8_t> map_;
    int first_ = 0;
    int size_ = 0;
};
