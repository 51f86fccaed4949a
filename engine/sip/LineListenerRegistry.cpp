/*
 * Maps a line user to one listener under a lock, with one process-wide registry for
 * message-waiting events and one for make-call requests. Each mutating method copies the displaced
 * holder into a local declared before the lock guard. Locals are destroyed in reverse order, so
 * the guard goes first and that holder is released only after the section is left.
 */
#include "engine/sip/LineListenerRegistry.h"

void LineListenerRegistry::Add(const std::string& user, MTObjects::THolder<ILineListener> listener) {
    MTObjects::THolder<ILineListener> previous;
    MTObjects::CriticalSectionLock guard(section_);
    // operator[] creates an empty slot for a new user, so Add both inserts and replaces; a second
    // Add for the same user drops the first listener.
    MTObjects::THolder<ILineListener>& slot = entries_[user];
    previous = slot;  // released after the lock, when this function returns
    slot = listener;
}

void LineListenerRegistry::Remove(const std::string& user) {
    MTObjects::THolder<ILineListener> previous;
    MTObjects::CriticalSectionLock guard(section_);
    auto it = entries_.find(user);
    if (it == entries_.end()) return;
    previous = it->second;
    entries_.erase(it);
}

void LineListenerRegistry::Remove(const std::string& user, const MTObjects::THolder<ILineListener>& listener) {
    MTObjects::THolder<ILineListener> previous;
    MTObjects::CriticalSectionLock guard(section_);
    auto it = entries_.find(user);
    // The holder's == decides, so a caller whose entry was already replaced by a later Add leaves
    // the newer listener in place.
    if (it == entries_.end() || !(it->second == listener)) return;
    previous = it->second;
    entries_.erase(it);
}

MTObjects::THolder<ILineListener> LineListenerRegistry::Find(const std::string& user) const {
    MTObjects::CriticalSectionLock guard(section_);
    auto it = entries_.find(user);
    // An unknown user gets an empty holder, which callers test with IsEmpty.
    return it == entries_.end() ? MTObjects::THolder<ILineListener>() : it->second;
}

LineListenerRegistry& LineListenerRegistry::MessageWaiting() {
    // A function-local static is built on first use, and C++11 makes that initialisation
    // thread-safe.
    static LineListenerRegistry registry;
    return registry;
}

LineListenerRegistry& LineListenerRegistry::MakeCall() {
    static LineListenerRegistry registry;
    return registry;
}
