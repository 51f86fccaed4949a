#pragma once
// The queues dialog's view of the presence collector: a copy of its queue
// records taken under its queue lock, with the tick count of that moment.
#include <cstdint>
#include <functional>

#include "ui/dialogs/QueueRows.h"

class CPresenceCollector;

// Each agent of a queue is one call: its name and number, the party it talks
// to, listed while it is logged in to queues and busy, served while its call
// is in states 2 to 5, waiting since its state last changed.
QueueSnapshot TakeQueueSnapshot(const CPresenceCollector& collector, const std::function<uint32_t()>& nowTick);
// A source for the dialog, reading the collector with the monotonic clock it
// stamps its records with.
QueueSource MakeQueueSource(const CPresenceCollector& collector);
