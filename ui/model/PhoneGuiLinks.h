#pragma once
// What the phone model uses of the rest of the window: the tunnel service
// control, the main window's own commands, the incoming-call notices beyond
// the window, and the presence collector. Each is optional; a missing one
// does nothing.
#include <string>

// Control of the local tunnel service.
class ITunnelControl {
public:
    virtual ~ITunnelControl() = default;
    // Makes the service's configuration agree with the active profile and
    // (re)starts the service; blocks the window's thread meanwhile.
    virtual void UpdateTunnelConfig() = 0;
    // Whether the service is found not running (it died, was stopped, or is
    // being started again); asked every few seconds on the window's thread
    // while a login goes through it.
    virtual bool ServiceStopped() { return false; }
};

// The main window's operations the model starts.
class IMainWindowActions {
public:
    virtual ~IMainWindowActions() = default;
    // The login command; forceDialog: show the login dialog even with auto-login.
    // Called on the window's thread.
    virtual void DoLogin(bool forceDialog) = 0;
    // A line started ringing: the telephony bridge's signal, the user's
    // program, the window to the front. Called on the reporting thread.
    virtual void NotifyIncomingCall(const std::string& caller) = 0;
};

// What the model needs of the presence collector. Called without the model's
// lock, from the thread of the model's caller.
class IPresenceLink {
public:
    virtual ~IPresenceLink() = default;
    // The records changed as a whole: the collector refreshes the window.
    virtual void Notify() = 0;
    // The display name of the extension the call record belongs to; empty
    // when unknown. callId: the call record's id.
    virtual std::string OwnerDisplayName(const std::string& callId) = 0;
};
