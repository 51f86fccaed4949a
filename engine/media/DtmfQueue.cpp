/*
 * Keeps pending digits in a deque, and each method takes the critical section on its own. The
 * sender copies the front entry out, changes its progress and writes it back with UpdateFront. On
 * an empty queue, UpdateFront and PopFront do nothing.
 */
#include "engine/media/DtmfQueue.h"

using MTObjects::CriticalSectionLock;

void DtmfQueue::Push(const DtmfQueueEntry& entry) {
    CriticalSectionLock guard(section_);
    entries_.push_back(entry);
}

DtmfQueueEntry DtmfQueue::Front() const {
    CriticalSectionLock guard(section_);
    return entries_.empty() ? DtmfQueueEntry() : entries_.front();
}

void DtmfQueue::UpdateFront(const DtmfQueueEntry& entry) {
    CriticalSectionLock guard(section_);
    if (!entries_.empty()) entries_.front() = entry;
}

void DtmfQueue::PopFront() {
    CriticalSectionLock guard(section_);
    if (!entries_.empty()) entries_.pop_front();
}

int DtmfQueue::Count() const {
    CriticalSectionLock guard(section_);
    return static_cast<int>(entries_.size());
}

void DtmfQueue::Clear() {
    CriticalSectionLock guard(section_);
    entries_.clear();
}
