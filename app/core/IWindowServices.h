#pragma once
// What the application core needs of the main window. The window implements
// it (the desktop window, or the headless stand-in) and registers itself with
// SetWindowServices before anything else of the core can call it.
//
// Threads: the Post operations may be called from any thread and return at
// once; the work runs later on the window's own thread, in the order posted.
// GetViewFilter, UpdateScrollRange, RefreshContactLists, UpdateOwnPresence and
// OnCallPresence come from the dispatcher thread and must not wait for the
// window's thread either.
#include <string>

class IPhoneGui;
class ISpeedDialList;
struct PresenceEntry;
struct PresenceCallEntry;

class IWindowServices {
public:
    virtual ~IWindowServices() = default;

    // Runs the window on the calling thread until the closing message has
    // been handled. Everything the user does happens inside this call.
    virtual int RunModal() = 0;

    // The Exit command: saves the settings and shuts the engine down; the
    // loop ends later, with the closing message.
    virtual void PostExitCommand() = 0;
    // Another start of the program asks this one to show itself.
    virtual void PostRestore() = 0;
    // Another start of the program hands over a number to dial.
    virtual void PostDialNumber(const std::string& number) = 0;
    // Lay the contact lists out for the infoColumns setting, then set the
    // applied column count.
    virtual void PostLayoutRequest() = 0;
    virtual int GetAppliedColumnCount() const = 0;
    // The phone system publishes presence records this program does not know.
    virtual void PostWrongVersionNotice() = 0;
    // The closing message: the engine has stopped; the loop ends.
    virtual void PostClose() = 0;
    // The queues dialog, when open, rereads the queues; else nothing.
    virtual void PostQueuesRefresh() = 0;
    // "To apply these changes you should restart", after a background job.
    virtual void PostRestartNotice() = 0;

    // The tick marks of Show Lines, Show Extensions and Show Speed Dials.
    virtual void GetViewFilter(bool& showLines, bool& showExtensions, bool& showSpeedDials) const = 0;
    // count: the number of display-list entries.
    virtual void UpdateScrollRange(int count) = 0;
    // Refill every contact-list row from the presence store.
    virtual void RefreshContactLists() = 0;

    // The window's side of the engine interface; null until the window has one.
    virtual IPhoneGui* GetPhoneGui() = 0;
    // Applies the away and queue flags when the record is the user's own extension.
    virtual void UpdateOwnPresence(const PresenceEntry& entry) = 0;
    // Desk-phone mode: the line status and ring notice of the user's own calls.
    virtual void OnCallPresence(const PresenceCallEntry& call) = 0;
    virtual ISpeedDialList& GetSpeedDialList() = 0;
};

// The process-wide window; null before the window registers and after it
// unregisters (null).
void SetWindowServices(IWindowServices* window);
IWindowServices* GetWindowServices();
// The window's IPhoneGui, or null when there is no window or it has none.
IPhoneGui* PhoneGuiInst();
