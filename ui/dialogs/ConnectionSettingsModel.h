#pragma once
// The decisions of the Connection Settings dialog, without widgets: which
// profile is shown, taking the visible fields into the settings store, adding,
// deleting and renaming profiles, and what OK, Apply and Cancel do to the store
// and to Phone.ini. The dialog works on the store's profile list in memory;
// only OK and Apply write the file, and Cancel puts back the list as it was
// when the dialog opened or was last applied.
#include <string>
#include <vector>

#include "app/ConnectionProfile.h"
#include "ui/dialogs/NetPageValues.h"

class CPhoneSettings;
class IConnectionActions;

// The dialog's upper half: server address and authentication.
struct ProfileForm {
    std::string server;
    std::string port = "5060";
    bool phoneSystem = true;  // authentication by extension and PIN
    std::string extension, pin, account, authId, password;
};

class ConnectionSettingsModel {
public:
    static constexpr const char* kNewProfileName = "New profile";

    // actions may be null (no tunnel reconnect, codecs not handed on).
    ConnectionSettingsModel(CPhoneSettings& settings, IConnectionActions* actions);

    // Set by an opener whose OK must make the selected profile the active
    // one (the login dialog).
    void SetCommit(bool commit) { commit_ = commit; }
    bool Commit() const { return commit_; }

    // Takes the backup and selects the active profile.
    void Begin();

    int Selection() const { return selection_; }
    size_t Count() const;
    std::vector<std::string> Names() const;
    bool OkEnabled() const { return selection_ != -1; }
    bool DeleteEnabled() const { return selection_ != -1 && Count() > 1; }
    bool TabsEnabled() const { return selection_ >= 0 && static_cast<size_t>(selection_) < Count(); }
    // Closing by Escape or the close box is allowed only with a profile shown.
    bool EscapeCloses() const { return selection_ != -1; }

    // What the upper half shows for the selection (blank for none).
    ProfileForm ShownForm() const;
    NetPageValues FillPage(NetPage page) const;

    // The visible fields into the selected profile (memory only).
    void StoreProfile(const ProfileForm& form, const NetPageValues& page);
    // The current page alone into the selected profile (a tab change).
    void StorePage(const NetPageValues& page);

    // The user picked another profile in the list.
    void Select(int index, const ProfileForm& form, const NetPageValues& page);
    // Appends a new profile named by NewProfileName and selects it; returns
    // its index. It does not become the active profile.
    int Add(const ProfileForm& form, const NetPageValues& page);
    // False with fewer than two profiles. The profile now selected becomes
    // the active one.
    bool Delete();
    // False (name kept) for an empty name or the exact name of another profile.
    bool Rename(int index, const std::string& name);

    void Ok(const ProfileForm& form, const NetPageValues& page);
    void Apply(const ProfileForm& form, const NetPageValues& page);
    void Cancel();

    // The first of "New profile", "New profile 1", "New profile 2", ... that
    // no profile has exactly.
    static std::string NewProfileName(const std::vector<std::string>& existing);
    static ProfileForm FormOf(const ConnectionProfile& profile);
    static void StoreForm(const ProfileForm& form, ConnectionProfile& profile);

private:
    bool HasSelection() const { return TabsEnabled(); }
    void Backup();

    CPhoneSettings& settings_;
    IConnectionActions* actions_;
    int selection_ = -1;
    bool commit_ = false;
    std::vector<ConnectionProfile> backup_;
    // An order sent to the engine since the last cancel point, which Cancel
    // must take back.
    bool codecsSent_ = false;
};
