#pragma once
// The rows of the queues dialog, built from a copy of the presence
// collector's queue records: a heading row per queue, then a row per call in
// it that is listed, with its waiting time in hours and minutes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct QueueCallInfo {
    std::string name;
    std::string caller;
    std::string other;
    // Both must be set for the call to be listed.
    bool listed = false;
    bool active = false;
    int32_t state = 0;      // 2 to 5 while the call is being served
    uint32_t sinceTick = 0; // millisecond tick count at which it entered the queue
};

struct QueueInfo {
    std::string name;
    std::vector<QueueCallInfo> calls;
};

// The queues and the tick count taken with them, under the same lock.
struct QueueSnapshot {
    std::vector<QueueInfo> queues;
    uint32_t nowTick = 0;
};
using QueueSource = std::function<QueueSnapshot()>;

struct QueueRow {
    bool isQueue = false;
    std::string agent;  // column 0
    std::string call;   // column 1
    int image = -1;     // of column 0; -1 for none
    bool operator==(const QueueRow&) const = default;
};

inline constexpr int kQueueImageWaiting = 1;
inline constexpr int kQueueImageServed = 3;
// The other-party text the collector gives a call taken from the queue itself.
inline constexpr const char* kQueueCallMarker = "Queue Call";

// queueCallText: the shown text for kQueueCallMarker.
std::vector<QueueRow> BuildQueueRows(const QueueSnapshot& snapshot, const std::string& queueCallText);
// "h:mm" of the whole minutes between two tick counts (wrapping at 2^32).
std::string QueueWaitText(uint32_t sinceTick, uint32_t nowTick);
