#pragma once
// RFC 2833 telephone events: the sender side that turns a queued digit into
// event packets, and the receive state that reports each event once.
#include <cstdint>

#include "engine/media/DtmfQueue.h"
#include "engine/media/RTPPacket.h"

inline constexpr int kTelephoneEventPayloadSize = 4;
inline constexpr int kTelephoneEventVolume = 10;

namespace TelephoneEventSender {
struct Result {
    bool produced = false;
    bool end = false;
};
// Advances the entry to media timestamp ts. A produced packet has its
// timestamp (the event's start) and its 4-byte payload written and length 16;
// the caller sets sequence, SSRC and payload type. A new event sets M; an
// event runs with a packet every 320 units (every second 20 ms position)
// until its duration is reached, which gives the end packet.
Result NextPacket(DtmfQueueEntry& entry, RTPPacket& packet, uint32_t ts);
}  // namespace TelephoneEventSender

// The receive side of RFC 2833 for one call.
struct TelephoneEventState {
    uint8_t lastEvent = 255;
    uint32_t startTimestamp = 0;
    uint16_t durationMs = 0;
    uint32_t lastReportedTimestamp = 0;
    bool reportedAny = false;
};
