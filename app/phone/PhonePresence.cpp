/*
 * Connects the presence collector to the main window through an injectable set of callbacks.
 * Records arriving on the SIP stack thread are stored by the base class first; the user's own
 * extension or call record is then copied out under the record lock and handed to the window after
 * the lock is released. Clear and Notify only post dispatcher events. RefreshLists first gathers
 * settings, view filter, speed dials and registration from the window, then rewrites records and
 * the display list under the record lock, publishes a snapshot under its own lock, and only then
 * tells the window to redraw.
 */
#include "app/phone/PhonePresence.h"

#include <vector>

#include "app/core/EventDispatcher.h"
#include "app/core/IPhoneGui.h"
#include "app/core/IPhoneStatus.h"
#include "app/core/ISpeedDialList.h"
#include "app/core/IWindowServices.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"

namespace {

// Compares exactly the first two characters, so it suits only two-character prefixes such as "Dn"
// and "Cn"; an id shorter than two characters, including an empty one, never matches.
bool HasPrefix(const std::string& text, const char* prefix) { return text.compare(0, 2, prefix) == 0; }

// Leading digit of a display list key, so the sorted map puts extensions before lines before speed
// dials; every other type returns null and is left out of the list.
const char* GroupDigit(int32_t typeCode) {
    switch (typeCode) {
        case kPresenceTypeExtension: return "1";
        case kPresenceTypeLine: return "3";
        case kPresenceTypeSpeedDial: return "4";
        default: return nullptr;
    }
}

}  // namespace

// Default wiring: the process's window services, dispatcher event posting, default-constructed
// view settings until SetSettingsSource replaces them, and a real millisecond sleep; layoutWaitMs
// keeps its default of 2000.
CPhonePresence::Environment CPhonePresence::Environment::Default() {
    Environment e;
    e.window = [] { return GetWindowServices(); };
    e.postEvent = [](int event, uint32_t argument) { return PostDispatcherEvent(event, argument); };
    e.settings = [] { return PresenceViewSettings(); };
    e.sleep = [](unsigned ms) { platform::SleepMs(ms); };
    return e;
}

// Function-local static, built with the default environment on the first call; other instances can
// still be built with a different Environment through the public constructor.
CPhonePresence& CPhonePresence::inst() {
    static CPhonePresence presence(Environment::Default());
    return presence;
}

CPhonePresence::CPhonePresence(Environment environment) : environment_(std::move(environment)) {}

// Guarded by settingsLock_ because RefreshLists calls the settings source under the same lock on
// the dispatcher thread.
void CPhonePresence::SetSettingsSource(std::function<PresenceViewSettings()> settings) {
    std::lock_guard guard(settingsLock_);
    environment_.settings = std::move(settings);
}

// Null when no window callback is set or when the callback returns null; every caller then skips
// its window work.
IWindowServices* CPhonePresence::Window() const { return environment_.window ? environment_.window() : nullptr; }

void CPhonePresence::OnPresence(const PresenceInfo& info) {
    // The base class stores or removes the record and takes the record lock itself, so this must
    // run before LockRecords is taken below.
    CPresenceCollector::OnPresence(info);
    // An unregistered record has just been removed, so there is nothing to forward.
    if (!info.registered) return;
    IWindowServices* window = Window();
    if (!window) return;
    if (HasPrefix(info.id, "Dn")) {
        // Copied under the lock and forwarded after it is released, so the window never runs with
        // the record lock held; an id the base class did not keep returns early.
        PresenceEntry copy;
        {
            auto records = LockRecords();
            const PresenceEntry* entry = GetExtensionEntry(info.id);
            if (!entry) return;
            copy = *entry;
        }
        window->UpdateOwnPresence(copy);
    } else if (HasPrefix(info.id, "Cn")) {
        PresenceCallEntry copy;
        {
            auto records = LockRecords();
            // Checked first because GetCall returns a default entry for a missing id, which would
            // otherwise reach the window.
            if (!GetCallMap().count(info.id)) return;
            copy = GetCall(info.id);
        }
        window->OnCallPresence(copy);
    }
}

void CPhonePresence::Clear() {
    // Only posts the reset event; the records are emptied later when Reset runs.
    if (environment_.postEvent) environment_.postEvent(CEventDispatcher::EventPresenceReset, 0);
}

// The base class Clear empties every record map under both of its locks.
void CPhonePresence::Reset() { CPresenceCollector::Clear(); }

void CPhonePresence::Notify() {
    if (environment_.postEvent) environment_.postEvent(CEventDispatcher::EventPresenceChanged, 0);
    // Count of records whose id starts with neither Dn nor Cn, incremented in the base class
    // OnPresence.
    const uint32_t others = OtherIdCount();
    // The notice is posted only for 2 to 4999 unknown records and only when AdvanceOtherIdCount,
    // given the current count and kWrongVersionBase, returns true; a single unknown record never
    // triggers it.
    if (others >= 2 && others < 5000 && AdvanceOtherIdCount(others, kWrongVersionBase)) {
        if (IWindowServices* window = Window()) window->PostWrongVersionNotice();
    }
}

void CPhonePresence::WaitForLayout(IWindowServices& window, int columns) {
    window.PostLayoutRequest();
    // Bounded, and without the record lock: a window that never applies the
    // layout (or that reads the records meanwhile) cannot stop this thread.
    for (unsigned waited = 0; window.GetAppliedColumnCount() != columns; ++waited) {
        // With the default 2000 and 1 ms sleeps this gives up after about 2000 polls and logs; the
        // rebuild then goes on with whatever layout the window has. Without a sleep callback the
        // limit counts loop passes, not milliseconds.
        if (waited >= environment_.layoutWaitMs) {
            platform::Log(1, "* CPhonePresence::Refresh() - the window did not lay out %i columns in time\n", columns);
            return;
        }
        if (environment_.sleep) environment_.sleep(1);
    }
}

void CPhonePresence::RefreshLists() {
    IWindowServices* window = Window();
    if (!window) return;
    // Default settings (soft phone mode, one column) are used when no settings source is set.
    PresenceViewSettings settings;
    {
        std::lock_guard guard(settingsLock_);
        if (environment_.settings) settings = environment_.settings();
    }
    WaitForLayout(*window, settings.infoColumns);

    bool showLines = false, showExtensions = false, showSpeedDials = false;
    window->GetViewFilter(showLines, showExtensions, showSpeedDials);
    std::vector<std::pair<std::string, std::string>> speedDials;  // name, number
    if (showSpeedDials) {
        ISpeedDialList& list = window->GetSpeedDialList();
        // Reloaded from kSpeedDialFile on every rebuild that shows speed dials, outside the record
        // lock.
        list.Load(kSpeedDialFile);
        const int count = list.GetCount();
        for (int i = 0; i < count; ++i) {
            std::string name, number;
            if (list.GetEntry(i, name, number)) speedDials.emplace_back(name, number);
            else speedDials.emplace_back();  // refused: keeps the index of the next entry
        }
    }
    // Stays false when the window has no phone GUI or status; in soft phone mode that hides every
    // record except speed dials.
    bool registered = false;
    if (IPhoneGui* gui = window->GetPhoneGui())
        if (IPhoneStatus* status = gui->GetPhoneStatus()) registered = status->IsRegistered();

    ContactListSnapshot snapshot;
    {
        auto records = LockRecords();
        if (showSpeedDials) {
            // Old speed dial records are dropped first, so an entry removed from the file
            // disappears from the lists.
            RemoveExtensionsOfType(kPresenceTypeSpeedDial);
            for (size_t i = 0; i < speedDials.size(); ++i) {
                // A slot with both name and number empty, including one whose entry was refused,
                // gets no record.
                if (speedDials[i].second.empty() && speedDials[i].first.empty()) continue;
                PresenceEntry entry;
                // The id follows the list index, so the fourth entry becomes "Sd3" even when an
                // earlier slot was skipped.
                entry.id = "Sd" + std::to_string(i);
                entry.dn = speedDials[i].second;
                entry.name = speedDials[i].first;
                entry.displayName = speedDials[i].first;
                entry.typeCode = kPresenceTypeSpeedDial;
                // InsertExtension ignores an id that is already stored and runs no
                // CompleteExtension, so the fields set here stay as they are.
                InsertExtension(std::move(entry));
            }
        }
        // Order matters: the display list is built from the records just merged, and call levels
        // and queue times are updated before the snapshot copies the records.
        BuildDisplayList(registered, settings.softPhoneMode, showLines, showExtensions, showSpeedDials);
        UpdateCallLevels();
        UpdateQueueTimes();
        snapshot.displayList = displayList_;
        // Only records named in the display list are copied, so the snapshot holds exactly what
        // the lists show.
        for (const auto& [key, id] : displayList_) {
            auto entry = GetExtensionMap().find(id);
            if (entry != GetExtensionMap().end()) snapshot.entries.emplace(id, entry->second);
        }
    }
    // Taken before the move below leaves the local snapshot empty.
    const int count = static_cast<int>(snapshot.displayList.size());
    {
        std::lock_guard guard(snapshotLock_);
        snapshot_ = std::move(snapshot);
    }
    // The window is told only after the snapshot is published, so reads through GetDisplaySnapshot
    // from here on see the new lists.
    window->UpdateScrollRange(count);
    window->RefreshContactLists();
}

void CPhonePresence::BuildDisplayList(bool registered, bool softPhoneMode, bool showLines, bool showExtensions,
                                      bool showSpeedDials) {
    displayList_.clear();
    for (const auto& [id, entry] : GetExtensionMap()) {
        const int32_t type = entry.typeCode;
        // In soft phone mode, while the phone is not registered, only speed dials stay listed.
        if (softPhoneMode && !registered && type != kPresenceTypeSpeedDial) continue;
        if (!showSpeedDials && type == kPresenceTypeSpeedDial) continue;
        if (!showExtensions && type == kPresenceTypeExtension) continue;
        if (!showLines && type == kPresenceTypeLine) continue;
        const char* group = GroupDigit(type);
        if (!group) continue;
        // The key is the group digit plus the number, so an extension with number 201 becomes
        // "1201"; records of one type sharing a number share a key, and the one visited later in
        // the extension map wins.
        displayList_[group + entry.dn] = id;
    }
}

// Reads the published snapshot rather than displayList_, so callers need only the snapshot lock,
// not the record lock.
std::map<std::string, std::string> CPhonePresence::GetDisplayList() const {
    std::lock_guard guard(snapshotLock_);
    return snapshot_.displayList;
}

// Returns a copy, so the caller can keep reading it after the lock is released.
ContactListSnapshot CPhonePresence::GetDisplaySnapshot() const {
    std::lock_guard guard(snapshotLock_);
    return snapshot_;
}
