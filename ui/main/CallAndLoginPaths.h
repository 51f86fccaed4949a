#pragma once
// The main window's ways of placing a call and of starting a login, kept out
// of the widgets: the Make Call button, a telephony-bridge request, a number
// handed over by a second start of the program and the contact lists all end
// in MakeCallTo, which dials on the soft phone or, in desk-phone mode, has the
// phone system ring the desk phone over HTTP. DoLogin builds the login from
// the active connection profile; SetPhoneMode and ApplyPhoneMode switch
// between soft phone and desk phone; the Connection submenu picks a profile.
//
// Everything runs on the window's thread. The HTTP trigger runs on a worker
// of its own and reports back through the executor, so the window never
// waits for the network.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ConnectionProfile.h"
#include "app/core/LoginParams.h"
#include "ui/services/DeskPhoneCall.h"

class CPhoneSettings;
class PhoneGui;

namespace mainwin {


// The login values the window keeps from the last login start.
struct LoginValues {
    std::string server;
    std::string user;
    std::string password;
    std::string authId;
    int authMode = 0;  // 0 extension and PIN, 1 account, authentication id and password
};

// Enough to log in without asking: a server, and the credentials of the
// profile's authentication mode.
bool ProfileComplete(const ConnectionProfile& profile);
LoginValues LoginValuesFrom(const ConnectionProfile& profile);
// The login record for the engine, flags left for the caller's mode.
LoginParams BuildLoginParams(const LoginValues& values, const ConnectionProfile& profile);
// Changes the login dialog made that take effect only at the next start.
bool NeedsRestart(const ConnectionProfile& before, const ConnectionProfile& after);

struct ProfileMenuItem {
    int id = 0;
    std::string caption;
    bool checked = false;
    bool operator==(const ProfileMenuItem&) const = default;
};
// One item per profile that the menu can choose, in file order.
std::vector<ProfileMenuItem> ConnectionMenuItems(const CPhoneSettings& settings);

}  // namespace mainwin

// The main window's controls as the call and login paths use them.
class IMainWindowControls {
public:
    virtual ~IMainWindowControls() = default;
    virtual std::string GetDialEditText() = 0;
    virtual void SetDialEditText(const std::string& text) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    // The 4 s timer after which the line display comes back.
    virtual void StartLineResetTimer() = 0;
    // The toolbar's desk-phone-mode control (what the call paths test, not the setting).
    virtual bool IsDeskPhoneChecked() = 0;
    // The two mode controls and the mode indicator.
    virtual void ShowPhoneMode(bool softPhone) = 0;
    virtual void LayoutContactLists() = 0;
    // The soft-phone or desk-phone arrangement of the window.
    virtual void ArrangeForMode(bool softPhone) = 0;
    // The soft-phone path of the Make Call button: dials what the edit holds.
    virtual void DialFromEdit() = 0;
    // Shows the window, restored and in front (back from the tray when hidden).
    virtual void BringToFront() = 0;
    virtual void SetProfileName(const std::string& name) = 0;
    virtual void SetTrayMenuBlocked(bool blocked) = 0;
    // "To apply these changes you should restart ..."
    virtual void ShowRestartNotice() = 0;
};

// The modal dialogs the login paths open.
class ILoginDialogs {
public:
    enum class Result { kOk, kCancel, kOther };
    virtual ~ILoginDialogs() = default;
    virtual Result RunLoginDialog() = 0;
    // The Connection Settings dialog; while it runs it is the window's open
    // settings dialog (the tunnel page shows the tunnel state).
    virtual void RunConnectionSettings() = 0;
};

class CallAndLoginPaths {
public:
    struct Links {
        PhoneGui* gui = nullptr;
        CPhoneSettings* settings = nullptr;
        IMainWindowControls* window = nullptr;
        ILoginDialogs* dialogs = nullptr;
        // Runs work on the window's thread (the HTTP trigger's result).
        std::function<void(std::function<void()>)> executor;
        // The short pause after the presence clear; empty: a real sleep.
        std::function<void(std::chrono::milliseconds)> sleep;
        deskphone::HttpOptions http;
    };

    explicit CallAndLoginPaths(Links links);
    ~CallAndLoginPaths();
    CallAndLoginPaths(const CallAndLoginPaths&) = delete;
    CallAndLoginPaths& operator=(const CallAndLoginPaths&) = delete;

    // Make Call (also Enter).
    void OnMakeCall();
    void MakeCallTo(const std::string& number);
    // A telephony bridge asks for a call; the window comes to the front.
    void OnTapiRequest(const std::string& destAddress);
    // A second start of the program hands over a number; the window stays where it is.
    void OnCopyData(const std::string& number);

    // showDialog: the login dialog even when the profile would log in by itself.
    void DoLogin(bool showDialog);
    void OnLogin() { DoLogin(true); }
    void SetPhoneMode(bool softPhone);
    void ApplyPhoneMode();
    void OnConnectionSettings();
    std::vector<mainwin::ProfileMenuItem> ConnectionMenu() const;
    // A Connection submenu item; true when the id is one of the menu's.
    bool OnSelectProfile(int id);

    const mainwin::LoginValues& StoredLogin() const { return login_; }

private:
    void Sleep(std::chrono::milliseconds d) const;

    Links links_;
    mainwin::LoginValues login_;
    // Results posted to the window after this object is gone are dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    deskphone::CallTrigger trigger_;
};
