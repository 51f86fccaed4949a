#pragma once
// The softphone's presence collector: the store of the phone system's
// records plus what ties it to the main window. It forwards the user's own
// extension and call records as they arrive, defers clearing and the list
// rebuild to the dispatcher thread, merges the user's speed dials into the
// extension records, builds the sorted display list of the contact lists, and
// has the window show a wrong-version notice once when the phone system sends
// records of a kind this program does not know.
//
// The window is never called with the record lock held: the rebuild takes
// what it needs of the window first, changes the records under the lock,
// keeps a snapshot of what the lists show, and only then tells the window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "app/phone/PresenceCollector.h"

class IWindowServices;

// The settings the lists depend on.
struct PresenceViewSettings {
    bool softPhoneMode = true;
    int infoColumns = 1;
};

// What the contact lists show after a rebuild: the display list (group digit
// and number -> record id) and a copy of each listed record.
struct ContactListSnapshot {
    std::map<std::string, std::string> displayList;
    std::map<std::string, PresenceEntry> entries;
};

class CPhonePresence final : public CPresenceCollector {
public:
    static constexpr const char* kSpeedDialFile = "speeddials.ini";
    static constexpr uint32_t kWrongVersionBase = 10000;

    struct Environment {
        std::function<IWindowServices*()> window;
        std::function<bool(int event, uint32_t argument)> postEvent;
        std::function<PresenceViewSettings()> settings;
        // How long a rebuild waits for the window to lay its lists out.
        unsigned layoutWaitMs = 2000;
        std::function<void(unsigned ms)> sleep;

        static Environment Default();
    };

    // The process's collector.
    static CPhonePresence& inst();

    explicit CPhonePresence(Environment environment);

    // Start-up hands in where the view settings come from.
    void SetSettingsSource(std::function<PresenceViewSettings()> settings);

    // IPresenceCollector, as the engine calls it on the SIP stack thread.
    void OnPresence(const PresenceInfo& info) override;
    // Deferred: the dispatcher runs Reset.
    void Clear() override;
    // Deferred: the dispatcher runs RefreshLists.
    void Notify() override;

    // Dispatcher thread.
    void Reset();
    void RefreshLists();

    std::map<std::string, std::string> GetDisplayList() const;
    ContactListSnapshot GetDisplaySnapshot() const;

private:
    // The record lock is held.
    void BuildDisplayList(bool registered, bool softPhoneMode, bool showLines, bool showExtensions,
                          bool showSpeedDials);
    IWindowServices* Window() const;
    void WaitForLayout(IWindowServices& window, int columns);

    Environment environment_;
    std::mutex settingsLock_;
    std::map<std::string, std::string> displayList_;  // record lock
    mutable std::mutex snapshotLock_;
    ContactListSnapshot snapshot_;
};
