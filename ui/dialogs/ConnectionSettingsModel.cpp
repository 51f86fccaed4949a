/*
 * Keeps the dialog's state as an index into the settings store's profile list, plus a copy of that
 * list taken as the cancel point and a flag for a codec order already sent to the engine. Each
 * edit copies a profile, changes it and writes it back through SetProfile, all in memory. OK and
 * Apply save the store; Cancel puts the copy back. Begin must run first, so that Cancel has a
 * backup to restore.
 */
#include "ui/dialogs/ConnectionSettingsModel.h"

#include <algorithm>

#include "app/PhoneSettings.h"
#include "ui/dialogs/ConnectionActions.h"

ConnectionSettingsModel::ConnectionSettingsModel(CPhoneSettings& settings, IConnectionActions* actions)
    : settings_(settings), actions_(actions) {}

void ConnectionSettingsModel::Begin() {
    Backup();
    // A negative ActiveProfile turns huge in the cast and fails the bound too. With three
    // profiles, ActiveProfile 1 selects 1, while -1 or 3 selects nothing (-1).
    selection_ = static_cast<size_t>(settings_.ActiveProfile) < Count() ? settings_.ActiveProfile : -1;
}

size_t ConnectionSettingsModel::Count() const { return settings_.profiles.size(); }

std::vector<std::string> ConnectionSettingsModel::Names() const {
    std::vector<std::string> names;
    for (const ConnectionProfile& p : settings_.profiles) names.push_back(p.ProfileName);
    return names;
}

ProfileForm ConnectionSettingsModel::FormOf(const ConnectionProfile& p) {
    ProfileForm form;
    form.server = p.SIPServer;
    // The port is kept as a number and shown as its decimal text.
    form.port = std::to_string(static_cast<uint32_t>(p.SIPPortSrv));
    // AuthMode 0 shows the extension and PIN fields; any other value shows the account fields.
    form.phoneSystem = p.AuthMode == 0;
    form.extension = p.AuthExt;
    form.pin = p.AuthPin;
    form.account = p.AuthAccount;
    form.authId = p.AuthId;
    form.password = p.AuthPwd;
    return form;
}

void ConnectionSettingsModel::StoreForm(const ProfileForm& form, ConnectionProfile& p) {
    p.SetServerAddress(form.server);
    // The port field wins over a port typed after the server.
    p.SIPPortSrv = ReadDecimal(form.port);
    p.AuthMode = form.phoneSystem ? 0 : 1;
    // Both modes' fields are kept, so switching back loses nothing.
    p.AuthExt = form.extension;
    p.AuthPin = form.pin;
    p.AuthId = form.authId;
    p.AuthAccount = form.account;
    p.AuthPwd = form.password;
}

ProfileForm ConnectionSettingsModel::ShownForm() const {
    if (!HasSelection()) return ProfileForm{};
    // HasSelection has already checked that the index lies within the list.
    return FormOf(settings_.profiles[static_cast<size_t>(selection_)]);
}

NetPageValues ConnectionSettingsModel::FillPage(NetPage page) const {
    if (!HasSelection()) return std::monostate{};
    return FillNetPage(page, settings_.profiles[static_cast<size_t>(selection_)]);
}

void ConnectionSettingsModel::StoreProfile(const ProfileForm& form, const NetPageValues& page) {
    if (!HasSelection()) return;
    // The profile is edited as a copy and only takes effect through SetProfile.
    ConnectionProfile profile = settings_.GetProfile(static_cast<size_t>(selection_));
    StoreForm(form, profile);
    settings_.SetProfile(static_cast<size_t>(selection_), profile);
    // The page is stored after the form, so its values go into the profile the form was just
    // written to.
    StorePage(page);
}

void ConnectionSettingsModel::StorePage(const NetPageValues& page) {
    // A monostate page means FillPage had nothing to show, so there is nothing to store.
    if (!HasSelection() || std::holds_alternative<std::monostate>(page)) return;
    const size_t index = static_cast<size_t>(selection_);
    ConnectionProfile profile = settings_.GetProfile(index);
    StoreNetPage(page, profile);
    settings_.SetProfile(index, profile);
    // The engine runs with the active profile's codecs; another profile's
    // order reaches it only when that profile is logged in with.
    if (std::holds_alternative<CodecsPageValues>(page) && actions_ && selection_ == settings_.ActiveProfile) {
        actions_->SetCodecs(profile.codecs);
        // Marks the engine's order as changed, so that Cancel sends back the restored active
        // profile's codecs.
        codecsSent_ = true;
    }
}

void ConnectionSettingsModel::Select(int index, const ProfileForm& form, const NetPageValues& page) {
    // A negative index means nothing was picked; the shown profile is neither stored nor changed.
    if (index < 0) return;
    // The visible fields go into the profile being left before the selection moves.
    StoreProfile(form, page);
    selection_ = index;
}

std::string ConnectionSettingsModel::NewProfileName(const std::vector<std::string>& existing) {
    std::string candidate = kNewProfileName;
    // For existing {"New profile", "New profile 1"} the loop tries "New profile 1", finds it, then
    // tries "New profile 2", which is free, and stops there.
    for (unsigned counter = 1; std::find(existing.begin(), existing.end(), candidate) != existing.end(); ++counter) {
        candidate = std::string(kNewProfileName) + " " + std::to_string(counter);
    }
    return candidate;
}

int ConnectionSettingsModel::Add(const ProfileForm& form, const NetPageValues& page) {
    std::string name = NewProfileName(Names());
    StoreProfile(form, page);
    // The new profile goes at the end, so its index is Count() - 1.
    settings_.AppendProfile(settings_.NewProfile(name));
    selection_ = static_cast<int>(Count()) - 1;
    return selection_;
}

bool ConnectionSettingsModel::Delete() {
    // At least one profile always remains.
    if (Count() < 2 || !HasSelection()) return false;
    selection_ = settings_.DeleteProfile(static_cast<size_t>(selection_));
    return true;
}

bool ConnectionSettingsModel::Rename(int index, const std::string& name) {
    if (index < 0 || static_cast<size_t>(index) >= Count() || name.empty()) return false;
    for (size_t i = 0; i < Count(); ++i) {
        // The comparison is exact, so a profile may be renamed to its own current name.
        if (i != static_cast<size_t>(index) && settings_.profiles[i].ProfileName == name) return false;
    }
    ConnectionProfile profile = settings_.GetProfile(static_cast<size_t>(index));
    profile.ProfileName = name;
    return settings_.SetProfile(static_cast<size_t>(index), profile);
}

void ConnectionSettingsModel::Ok(const ProfileForm& form, const NetPageValues& page) {
    // A negative ActiveProfile also counts as gone, since the cast makes it huge.
    const bool activeGone = static_cast<size_t>(settings_.ActiveProfile) >= Count();
    // The active profile is set before storing, because StorePage hands codecs to the engine only
    // for the profile that is active.
    if (HasSelection() && (commit_ || activeGone)) settings_.ActiveProfile = selection_;
    StoreProfile(form, page);
    settings_.Save();
}

void ConnectionSettingsModel::Apply(const ProfileForm& form, const NetPageValues& page) {
    StoreProfile(form, page);
    settings_.Save();
    // The saved state becomes the new cancel point, and codecsSent_ is cleared with it.
    Backup();
}

void ConnectionSettingsModel::Cancel() {
    // Only the profile list is restored; ActiveProfile keeps its current value.
    settings_.profiles = backup_;
    // The engine was given a codec order as soon as the page was stored; it
    // goes back to the order the restored active profile keeps.
    const size_t active = static_cast<size_t>(settings_.ActiveProfile);
    // ActiveProfile is checked for a negative value before its cast is compared with Count.
    if (codecsSent_ && actions_ && settings_.ActiveProfile >= 0 && active < Count())
        actions_->SetCodecs(settings_.profiles[active].codecs);
    codecsSent_ = false;
}

void ConnectionSettingsModel::Backup() {
    backup_ = settings_.profiles;
    codecsSent_ = false;
}
