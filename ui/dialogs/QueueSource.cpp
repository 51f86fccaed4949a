/*
 * Copies the presence collector's queue map into a plain snapshot while holding the collector's
 * queue lock, so the dialog builds its rows without touching shared records. Each agent of a queue
 * becomes one call entry.
 */
#include "ui/dialogs/QueueSource.h"

#include "app/phone/PresenceCollector.h"
#include "platform/MonotonicClock.h"

QueueSnapshot TakeQueueSnapshot(const CPresenceCollector& collector, const std::function<uint32_t()>& nowTick) {
    QueueSnapshot snapshot;
    // The lock lives until return, so nowTick and every copied field come from the same moment.
    auto lock = collector.LockQueueTimes();
    snapshot.nowTick = nowTick();
    for (const auto& [number, queue] : collector.GetQueueMap()) {
        QueueInfo info;
        info.name = queue.dn;
        for (const auto& [agentNumber, agent] : queue.agents) {
            QueueCallInfo call;
            call.name = agent.agentName;
            call.caller = agent.agent;
            call.other = agent.other;
            call.listed = agent.inQueues != 0;
            call.active = agent.busy != 0;
            call.state = agent.callState;
            call.sinceTick = agent.stateSince;
            info.calls.push_back(std::move(call));
        }
        snapshot.queues.push_back(std::move(info));
    }
    return snapshot;
}

QueueSource MakeQueueSource(const CPresenceCollector& collector) {
    // The collector is captured by reference, so it must outlive the returned source.
    return [&collector] {
        return TakeQueueSnapshot(collector, [] { return static_cast<uint32_t>(platform::MonotonicMs()); });
    };
}
