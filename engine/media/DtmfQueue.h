#pragma once
// DTMF digits waiting for the send tick (in band and RFC 2833). The SIP INFO
// path of a call queues them; the media timer thread plays them one by one.
#include <cstdint>
#include <deque>

#include "engine/mtobjects/CriticalSection.h"

struct DtmfQueueEntry {
    uint8_t started = 0;
    uint8_t event = 255;
    uint16_t duration = 400;  // timestamp units (8 per ms)
    uint32_t lastSent = 0;    // timestamp
    uint32_t start = 0;       // timestamp
    uint32_t methods = 4;     // bits: 1 in band, 2 SIP INFO, 4 RFC 2833
};

class DtmfQueue {
public:
    void Push(const DtmfQueueEntry& entry);
    // The front entry, or the default entry when the queue is empty.
    DtmfQueueEntry Front() const;
    // Writes back the front entry's progress (the sender changes it each packet).
    void UpdateFront(const DtmfQueueEntry& entry);
    void PopFront();
    int Count() const;
    void Clear();

private:
    MTObjects::CriticalSection section_;
    std::deque<DtmfQueueEntry> entries_;
};
