/*
 * Turns a queue snapshot into dialog rows. Each queue gets a heading row, followed by one row for
 * every call that is both listed and active, showing its name, caller number and waiting time. The
 * other party is shown only while the call is served.
 */
#include "ui/dialogs/QueueRows.h"

#include "platform/Log.h"

std::string QueueWaitText(uint32_t sinceTick, uint32_t nowTick) {
    // Unsigned subtraction wraps, so the result stays correct across a tick rollover. For example,
    // since 1,000 and now 3,781,000 give 63 minutes, shown as "1:03".
    const uint32_t minutes = (nowTick - sinceTick) / 60000u;
    return platform::Format("%u:%02u", minutes / 60u, minutes % 60u);
}

std::vector<QueueRow> BuildQueueRows(const QueueSnapshot& snapshot, const std::string& queueCallText) {
    std::vector<QueueRow> rows;
    for (const QueueInfo& queue : snapshot.queues) {
        rows.push_back({true, "Queue: " + queue.name, "", -1});
        for (const QueueCallInfo& call : queue.calls) {
            if (!call.listed || !call.active) continue;
            const bool served = call.state >= 2 && call.state <= 5;
            QueueRow row;
            row.agent = call.name + " " + call.caller + " (" + QueueWaitText(call.sinceTick, snapshot.nowTick) + ")";
            // Waiting calls leave the call column empty.
            if (served) row.call = call.other == kQueueCallMarker ? queueCallText : call.other;
            row.image = served ? kQueueImageServed : kQueueImageWaiting;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}
