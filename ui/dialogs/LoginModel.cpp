/*
 * Works on the active connection profile of the shared settings object: Fill builds the dialog's
 * view from it, OkEnabled judges the typed form against its mode, ChooseConnection switches which
 * profile is active, and Ok stores the form. Each method fetches the active profile anew, so a
 * Fill after ChooseConnection shows the newly chosen profile. Only mode 0 takes server, port,
 * extension and PIN from the form.
 */
#include "ui/dialogs/LoginModel.h"

#include "app/PhoneSettings.h"

namespace {
// Strips blanks at both ends; an all-blank text gives empty, e.g. " 12 " gives "12" and "  " gives
// "".
std::string Trimmed(const std::string& text) {
    const char* white = " \t\r\n\v\f";
    size_t begin = text.find_first_not_of(white);
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(white) - begin + 1);
}
bool Filled(const std::string& text) { return !Trimmed(text).empty(); }
}  // namespace

LoginView LoginModel::Fill() const {
    const ConnectionProfile profile = settings_.GetActiveProfile();
    const bool phoneSystem = profile.AuthMode == 0;
    LoginView view;
    view.form.server = phoneSystem ? profile.SIPServer : std::string();
    // The port shows in every mode, cast to unsigned, while server, extension and PIN stay empty
    // outside mode 0.
    view.form.port = std::to_string(static_cast<uint32_t>(profile.SIPPortSrv));
    view.form.extension = phoneSystem ? profile.AuthExt : std::string();
    view.form.pin = phoneSystem ? profile.AuthPin : std::string();
    view.form.headset = settings_.SoftPhoneMode;
    for (const ConnectionProfile& p : settings_.profiles) view.connections.push_back(p.ProfileName);
    // A stored index outside the list selects nothing (-1); a negative one fails too, because the
    // unsigned cast makes it huge.
    view.selected = static_cast<size_t>(settings_.ActiveProfile) < view.connections.size() ? settings_.ActiveProfile : -1;
    view.fieldsEnabled = phoneSystem;
    return view;
}

bool LoginModel::OkEnabled(const LoginForm& form) const {
    const ConnectionProfile profile = settings_.GetActiveProfile();
    switch (profile.AuthMode) {
        case 0:
            return Filled(form.server) && Filled(form.extension) && Filled(form.pin);
        case 1:
            // The account is edited in the connection settings only.
            return Filled(profile.SIPServer) && Filled(profile.AuthAccount) && Filled(profile.AuthId) &&
                   Filled(profile.AuthPwd);
        default:
            // Any other mode needs nothing typed.
            return true;
    }
}

void LoginModel::ChooseConnection(int index) {
    // An out-of-range index, such as -1 for no item, leaves the active profile as it was.
    if (index < 0 || static_cast<size_t>(index) >= settings_.profiles.size()) return;
    settings_.ActiveProfile = index;
}

void LoginModel::Ok(const LoginForm& form) {
    ConnectionProfile profile = settings_.GetActiveProfile();
    if (profile.AuthMode == 0) {
        profile.SetServerAddress(form.server);
        // The port field wins over a port typed after the server.
        profile.SIPPortSrv = ReadDecimal(form.port);
        profile.AuthExt = form.extension;
        profile.AuthPin = form.pin;
        settings_.UpdateActiveProfile(profile);
    }
    settings_.SoftPhoneMode = form.headset;
    // Several instances share one Phone.ini; only the first one writes it.
    if (!multiInstance_) settings_.Save();
}
