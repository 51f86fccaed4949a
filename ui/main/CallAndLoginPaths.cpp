/*
 * Implements the call and login paths. The mainwin helpers turn a ConnectionProfile into login
 * values, engine login parameters, a restart check and Connection menu items. Every call request
 * ends in MakeCallTo, which either asks the phone model to dial or hands a request to the HTTP
 * trigger; that request's result comes back through the executor and is dropped once alive_ is
 * gone. DoLogin decides whether the login dialog is needed, stores login_, then logs in or
 * subscribes according to SoftPhoneMode. SetPhoneMode reuses login_ when switching modes, and
 * OnConnectionSettings and OnSelectProfile log in again when the active profile changes.
 */
#include "ui/main/CallAndLoginPaths.h"

#include <thread>

#include "app/PhoneSettings.h"
#include "app/core/AppHelpers.h"
#include "app/core/InstanceRequest.h"
#include "app/phone/IPresenceCollector.h"
#include "platform/TextEncoding.h"
#include "ui/main/CommandIds.h"
#include "ui/model/PhoneGui.h"

namespace mainwin {

// Mode 0 needs extension and PIN, mode 1 needs account, password and authentication id, and any
// other mode needs only the server. Example: server set, AuthMode 1, empty AuthId gives false.
bool ProfileComplete(const ConnectionProfile& p) {
    if (p.SIPServer.empty()) return false;
    if (p.AuthMode == 0) return !p.AuthExt.empty() && !p.AuthPin.empty();
    if (p.AuthMode == 1) return !p.AuthAccount.empty() && !p.AuthPwd.empty() && !p.AuthId.empty();
    return true;
}

LoginValues LoginValuesFrom(const ConnectionProfile& p) {
    LoginValues v;
    v.server = p.SIPServer;
    v.authMode = p.AuthMode;
    // Every mode other than 0 takes the account fields; in mode 0 authId stays empty.
    if (p.AuthMode != 0) {
        v.user = p.AuthAccount;
        v.password = p.AuthPwd;
        v.authId = p.AuthId;
    } else {
        v.user = p.AuthExt;
        v.password = p.AuthPin;
    }
    return v;
}

LoginParams BuildLoginParams(const LoginValues& v, const ConnectionProfile& p) {
    LoginParams params;
    params.server = v.server;
    params.port = p.SIPPortSrv;
    params.user = v.user;
    params.password = v.password;
    params.authId = v.authId;
    // With the bridge on, the tunnel is "host:port"; for example host gw and port 8080 give
    // "gw:8080".
    if (p.UseBridge) params.tunnelAddress = p.BridgeHost + ":" + std::to_string(static_cast<uint32_t>(p.BridgePort));
    params.useLocalIP = p.useLocalIP;
    params.useTCP = p.useTCP;
    params.stunServer = p.STUNServer;
    params.stunAttempts = 5;
    return params;
}

// A change of either port, or turning local IP off, needs a restart; turning local IP on does not.
bool NeedsRestart(const ConnectionProfile& before, const ConnectionProfile& after) {
    return before.SIPPortSrv != after.SIPPortSrv || before.SIPPortLocal != after.SIPPortLocal ||
           (before.useLocalIP && !after.useLocalIP);
}

std::vector<ProfileMenuItem> ConnectionMenuItems(const CPhoneSettings& settings) {
    std::vector<ProfileMenuItem> items;
    // At most kLastProfile - kFirstProfile + 1 = 101 items; profile index 2 gets id 7002, and
    // profiles past index 100 get no item.
    const size_t count = std::min<size_t>(settings.profiles.size(), cmd::kLastProfile - cmd::kFirstProfile + 1);
    for (size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        items.push_back({cmd::kFirstProfile + index, settings.profiles[i].ProfileName, index == settings.ActiveProfile});
    }
    return items;
}

}  // namespace mainwin

namespace {

// The tray menu stays blocked while a modal dialog runs, and is freed again
// however the dialog ends.
class TrayBlock {
public:
    explicit TrayBlock(IMainWindowControls& window) : window_(window) { window_.SetTrayMenuBlocked(true); }
    ~TrayBlock() { Release(); }
    TrayBlock(const TrayBlock&) = delete;
    TrayBlock& operator=(const TrayBlock&) = delete;
    // Unblocks only once; after an early Release the destructor does nothing.
    void Release() {
        if (blocked_) window_.SetTrayMenuBlocked(false);
        blocked_ = false;
    }

private:
    IMainWindowControls& window_;
    bool blocked_ = true;
};

}  // namespace

// trigger_ reads links_.executor and links_.http, which works because links_ is declared and so
// initialized first.
CallAndLoginPaths::CallAndLoginPaths(Links links)
    : links_(std::move(links)), trigger_(links_.executor, links_.http) {}

// The trigger goes first (members are destroyed in reverse), so no request
// is in flight once the links are gone.
CallAndLoginPaths::~CallAndLoginPaths() = default;

void CallAndLoginPaths::Sleep(std::chrono::milliseconds d) const {
    if (links_.sleep) links_.sleep(d);
    else std::this_thread::sleep_for(d);
}

void CallAndLoginPaths::OnMakeCall() {
    IMainWindowControls& window = *links_.window;
    // The toolbar control decides the path: soft phone lets the window dial itself, while desk
    // phone ignores an empty edit.
    if (!window.IsDeskPhoneChecked()) {
        window.DialFromEdit();
        return;
    }
    const std::string number = window.GetDialEditText();
    if (!number.empty()) MakeCallTo(number);
}

void CallAndLoginPaths::MakeCallTo(const std::string& number) {
    // Before the phone model is initialized nothing happens, not even the dial edit update.
    if (!links_.gui || !links_.gui->IsInitialized()) return;
    IMainWindowControls& window = *links_.window;
    window.SetDialEditText(number);
    if (!window.IsDeskPhoneChecked()) {
        links_.gui->MakeCall(number);
        return;
    }
    const ConnectionProfile profile = links_.settings->GetActiveProfile();
    // The desk-phone request always sends the extension and PIN, whatever the profile's AuthMode.
    deskphone::Request request{profile.SIPServer, profile.AuthExt, profile.AuthPin, number, links_.settings->useIIS};
    // The callback holds only a weak reference; once this object is destroyed alive_ is released
    // and the result is ignored without touching links_.
    std::weak_ptr<int> alive = alive_;
    trigger_.MakeCall(std::move(request), [this, alive](const deskphone::Result& result) {
        if (alive.expired()) return;
        links_.window->SetStatusText(deskphone::StatusText(result, *links_.settings));
        links_.window->StartLineResetTimer();
    });
}

void CallAndLoginPaths::OnTapiRequest(const std::string& destAddress) {
    links_.window->BringToFront();
    MakeCallTo(FilterDialString(destAddress));
}

void CallAndLoginPaths::OnCopyData(const std::string& number) {
    // The handed-over number is cut to kMaxHandOverNumber by Utf8Prefix before dialing.
    MakeCallTo(platform::Utf8Prefix(number, kMaxHandOverNumber));
}

void CallAndLoginPaths::DoLogin(bool showDialog) {
    CPhoneSettings& settings = *links_.settings;
    IMainWindowControls& window = *links_.window;
    const ConnectionProfile before = settings.GetActiveProfile();
    const bool softPhoneBefore = settings.SoftPhoneMode;

    // The dialog is needed when auto login is off, when it is asked for, or when the profile
    // cannot log in by itself.
    const bool show = !settings.autoLogin || showDialog || !mainwin::ProfileComplete(before);
    bool shown = false;
    ILoginDialogs::Result result = ILoginDialogs::Result::kOther;
    if (show && links_.dialogs) {
        shown = true;
        TrayBlock tray(window);
        result = links_.dialogs->RunLoginDialog();
        // Released right away, so the restart notice and the login below run with the tray menu
        // free; the destructor covers the early returns.
        tray.Release();
        if (result == ILoginDialogs::Result::kCancel) return;
        const ConnectionProfile after = settings.GetActiveProfile();
        // An OK that changed a port or turned local IP off only shows the notice and does not log
        // in.
        if (result == ILoginDialogs::Result::kOk && mainwin::NeedsRestart(before, after)) {
            window.ShowRestartNotice();
            return;
        }
    }

    const ConnectionProfile profile = settings.GetActiveProfile();
    // login_ is stored even when one of the checks below stops the login, and SetPhoneMode later
    // builds on it.
    login_ = mainwin::LoginValuesFrom(profile);
    // Login goes on after an OK from the dialog, or with auto login on. For example, with auto
    // login on, a complete profile and showDialog false, the dialog is skipped and login goes
    // ahead.
    const bool ok = shown && result == ILoginDialogs::Result::kOk;
    if (!ok && !settings.autoLogin) return;
    if (show && !shown) return;  // the dialog was needed but there is none to show

    // The dialog may have switched the phone mode, so the window layout follows it before login.
    if (settings.SoftPhoneMode != softPhoneBefore) ApplyPhoneMode();
    // Presence is cleared and listeners notified, then a 10 ms pause, before the new login starts.
    if (IPresenceCollector* collector = links_.gui->GetPresenceCollector()) {
        collector->Clear();
        collector->Notify();
    }
    Sleep(std::chrono::milliseconds(10));

    LoginParams params = mainwin::BuildLoginParams(login_, profile);
    // Soft phone logs in, by password when AuthMode is 1; desk phone only subscribes, with
    // presenceOnly and resubscribe off.
    if (settings.SoftPhoneMode) {
        params.authByPassword = profile.AuthMode == 1;
        links_.gui->Login(params);
    } else {
        params.presenceOnly = false;
        params.resubscribe = false;
        links_.gui->Subscribe(params);
    }
    window.SetProfileName(profile.ProfileName);
}

void CallAndLoginPaths::SetPhoneMode(bool softPhone) {
    CPhoneSettings& settings = *links_.settings;
    // Nothing happens when the mode is unchanged. Otherwise the login uses login_ from the last
    // DoLogin together with the current active profile's ports and options.
    if (settings.SoftPhoneMode == softPhone) return;
    settings.SetSoftPhoneMode(softPhone);
    LoginParams params = mainwin::BuildLoginParams(login_, settings.GetActiveProfile());
    params.resubscribe = false;
    if (softPhone) {
        params.presenceOnly = false;
        params.authByPassword = login_.authMode == 1;
        links_.gui->Login(params);
    } else {
        params.presenceOnly = true;
        links_.gui->Subscribe(params);
    }
    // Set to 1 here; ApplyPhoneMode raises it to 2 for desk phone, so soft phone ends with 1 and
    // desk phone with 2.
    settings.SetInfoColumns(1);
    ApplyPhoneMode();
}

void CallAndLoginPaths::ApplyPhoneMode() {
    CPhoneSettings& settings = *links_.settings;
    const bool soft = settings.SoftPhoneMode;
    links_.window->ShowPhoneMode(soft);
    // Desk-phone mode keeps at least two info columns.
    if (!soft && settings.infoColumns < 2) settings.SetInfoColumns(2);
    links_.window->LayoutContactLists();
    links_.window->ArrangeForMode(soft);
}

void CallAndLoginPaths::OnConnectionSettings() {
    if (!links_.dialogs) return;
    CPhoneSettings& settings = *links_.settings;
    const ConnectionProfile before = settings.GetActiveProfile();
    TrayBlock tray(*links_.window);
    links_.dialogs->RunConnectionSettings();
    const ConnectionProfile after = settings.GetActiveProfile();
    // DTMF options are pushed to the engine only when one of the four values changed.
    if (before.dtmfSupportRfc != after.dtmfSupportRfc || before.dtmfSupportInband != after.dtmfSupportInband ||
        before.dtmfSupportSipinfo != after.dtmfSupportSipinfo || before.dtmfPayload != after.dtmfPayload)
        links_.gui->SetDtmfOptions(after.dtmfSupportRfc, after.dtmfSupportInband, after.dtmfSupportSipinfo,
                                   after.dtmfPayload);
    // A new login follows only when the profile name changed; other edits under the same name wait
    // for the next login.
    if (before.ProfileName != after.ProfileName) DoLogin(false);
}

std::vector<mainwin::ProfileMenuItem> CallAndLoginPaths::ConnectionMenu() const {
    return mainwin::ConnectionMenuItems(*links_.settings);
}

bool CallAndLoginPaths::OnSelectProfile(int id) {
    // Any id in the menu range counts as handled, even when nothing changes.
    if (id < cmd::kFirstProfile || id > cmd::kLastProfile) return false;
    CPhoneSettings& settings = *links_.settings;
    const int index = id - cmd::kFirstProfile;
    if (index == settings.ActiveProfile) return true;
    // A menu left open over a profile list that shrank meanwhile.
    if (static_cast<size_t>(index) >= settings.profiles.size()) return true;
    settings.ActiveProfile = index;
    DoLogin(false);
    return true;
}
