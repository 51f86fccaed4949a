#include "engine/media/TelephoneEvent.h"

namespace TelephoneEventSender {

namespace {
// A running event is repeated once its last packet is more than this old:
// with 20 ms positions that is every second one (320 units).
constexpr uint32_t kRepeatAfterUnits = 240;
}  // namespace

Result NextPacket(DtmfQueueEntry& entry, RTPPacket& packet, uint32_t ts) {
    Result result;
    if (!entry.started) {
        entry.started = 1;
        entry.start = ts;
        entry.lastSent = ts;
        packet.SetMarker(true);
        result.produced = true;
    } else if (ts - entry.lastSent > kRepeatAfterUnits || ts - entry.start >= entry.duration) {
        packet.SetMarker(false);
        result.produced = true;
    }
    if (!result.produced) return result;

    uint32_t elapsed = ts - entry.start;
    result.end = elapsed >= entry.duration;
    // After a sending stall the position jumps ahead; the key was still
    // pressed only for its own duration, which the end packets report.
    if (result.end) elapsed = entry.duration;
    packet.SetTimestamp(entry.start);
    uint8_t* payload = packet.buffer + RTPPacket::kHeaderSize;
    payload[0] = entry.event;
    payload[1] = static_cast<uint8_t>((result.end ? 0x80 : 0) | (kTelephoneEventVolume & 0x3f));
    uint16_t duration = elapsed > 0xffff ? 0xffff : static_cast<uint16_t>(elapsed);
    payload[2] = static_cast<uint8_t>(duration >> 8);
    payload[3] = static_cast<uint8_t>(duration);
    packet.length = RTPPacket::kHeaderSize + kTelephoneEventPayloadSize;
    entry.lastSent = ts;
    return result;
}

}  // namespace TelephoneEventSender
