/*
 * Backs the Preferences dialog without widgets. Initial reads the current options from the
 * settings store, the autostart link and the updater's ini file. Ok writes them back and saves the
 * store at once. Languages and Skins scan the data folder and build sorted drop-down lists, and
 * they may correct the stored choice. Devices asks the sound system for capture and playback
 * devices and selects each saved id. The Choose methods take a list built by those calls plus an
 * item index, so the dialog must keep the lists it showed; an out-of-range index changes nothing.
 */
#include "ui/dialogs/PreferencesModel.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <numeric>

#include "app/PhoneSettings.h"
#include "app/core/IPhoneStatus.h"
#include "platform/Autostart.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/SoundDevice.h"
#include "ui/dialogs/RingingNotice.h"

namespace {

namespace fs = std::filesystem;

// Compares the whole texts case-insensitively, so "Strings_DE.ini" equals "strings_de.ini".
bool EqualNoCase(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

bool StartsNoCase(const std::string& text, const std::string& prefix) {
    // The length check comes first so strncasecmp is never asked for a prefix longer than the
    // text.
    return text.size() >= prefix.size() && ::strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}
bool EndsNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Regular files of a folder whose names pass the test, sorted by name so the
// lists do not depend on the order the file system keeps them in.
std::vector<std::string> FilesIn(const std::string& folder, const std::function<bool(const std::string&)>& wanted) {
    std::vector<std::string> names;
    std::error_code error;
    // Any error, whether opening the folder or advancing, ends the loop quietly; a missing folder
    // gives an empty list.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statError;
        // An entry whose status cannot be read counts as not regular and is skipped, without
        // ending the scan.
        if (!it->is_regular_file(statError)) continue;
        std::string name = it->path().filename().string();
        if (wanted(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Join(const std::string& folder, const std::string& name) {
    // An empty folder yields the bare name; both "data" and "data/" joined with "x" give "data/x".
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// "*.??styles": an extension of two characters followed by "styles".
bool IsSkinFile(const std::string& name) {
    size_t dot = name.rfind('.');
    // The text after the last dot must be exactly eight characters and the name must end in
    // "styles". So "blue.xystyles" passes, and "blue.styles" (six characters) does not.
    return dot != std::string::npos && name.size() - dot - 1 == 8 && EndsNoCase(name, "styles");
}

bool IsLanguageFile(const std::string& name) { return StartsNoCase(name, "strings") && EndsNoCase(name, ".ini"); }

// A host name or IPv4/IPv6 address text that cannot change the address's
// meaning once put into a URL.
bool IsPlainHost(const std::string& host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    });
}

}  // namespace

PreferencesOptions PreferencesModel::Initial() const {
    PreferencesOptions o;
    // With no autostart link the option always starts off.
    o.autorun = links_.autostart && links_.autostart->IsEnabled();
    o.autoLogin = settings_.autoLogin;
    o.showMenuBar = settings_.showMenuBar;
    o.suppressEarlySounds = settings_.SuppressEarlySounds;
    o.useIIS = settings_.useIIS;
    o.ringActionItem = RingActionItem(settings_.autoPopup);
    o.notifyTapi = settings_.NotifyTAPI;
    o.notifyExec = settings_.NotifyEXEC;
    o.execCmd = settings_.ExecCmdStr;
    o.execParams = settings_.ExecCmdParams;
    // The update URL lives in updater.ini in the app folder, not in the settings store; the
    // default is used when it is missing.
    o.updateUrl = platform::IniReadString(UpdaterPath(), "General", "URL", kDefaultUpdateUrl);
    return o;
}

ChoiceList PreferencesModel::Languages() {
    ChoiceList list;
    for (const std::string& name : FilesIn(settings_.dataFolder, IsLanguageFile)) {
        // A file without a lan.name title is left out of the list entirely.
        std::string title = platform::IniReadString(Join(settings_.dataFolder, name), "Strings", "lan.name", "");
        if (title.empty()) continue;
        // Only the first file matching the stored language, ignoring case, is selected. The index
        // is taken before push_back, so it equals the new item's position.
        if (list.selected < 0 && EqualNoCase(name, settings_.Language)) list.selected = static_cast<int>(list.items.size());
        list.items.push_back(title);
        list.values.push_back(name);
    }
    // With no usable file there is one fallback entry, and the store's language stays as it was.
    if (list.items.empty()) {
        list.items.push_back(kFallbackLanguageName);
        list.values.push_back(CPhoneSettings::kDefaultLanguage);
        list.selected = 0;
    } else if (list.selected < 0) {
        settings_.SetLanguage(list.values.front());
        list.selected = 0;
    }
    return list;
}

ChoiceList PreferencesModel::Skins() {
    ChoiceList list;
    const std::vector<std::string> files = FilesIn(Join(settings_.dataFolder, "styles"), IsSkinFile);
    // Shown sorted by title; the first file found is the fallback.
    std::vector<size_t> order(files.size());
    // Sorts indexes into files, which are already in file-name order, so each title stays tied to
    // its own file.
    std::iota(order.begin(), order.end(), size_t{0});
    auto title = [&](size_t i) { return fs::path(files[i]).stem().string(); };
    // stable_sort keeps titles that are equal ignoring case in file-name order. For example,
    // "Blue.abstyles" and "blue.cdstyles" keep that order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ::strcasecmp(title(a).c_str(), title(b).c_str()) < 0; });
    for (size_t i : order) {
        if (list.selected < 0 && EqualNoCase(files[i], settings_.Skin)) list.selected = static_cast<int>(list.items.size());
        list.items.push_back(title(i));
        list.values.push_back(files[i]);
    }
    // If nothing matched, the store falls back to the first file by name. Its position in title
    // order becomes the selection, which need not be 0.
    if (!files.empty() && list.selected < 0) {
        settings_.SetSkin(files.front());
        list.selected = static_cast<int>(std::find(list.values.begin(), list.values.end(), files.front()) - list.values.begin());
    }
    return list;
}

int PreferencesModel::SelectDevice(const std::vector<std::string>& ids, const std::string& wanted) {
    auto exact = std::find(ids.begin(), ids.end(), wanted);
    if (exact != ids.end()) return static_cast<int>(exact - ids.begin());
    // Counts down to find the last empty id; "i-- > 0" stops before the unsigned index wraps.
    for (size_t i = ids.size(); i-- > 0;) {
        if (ids[i].empty()) return static_cast<int>(i);
    }
    // For example, ids {"", "a"} with wanted "b" give 0 through the empty id, ids {"a", "b"} give
    // 0, and no ids give -1.
    return ids.empty() ? -1 : 0;
}

SoundDeviceLists PreferencesModel::Devices() const {
    auto listOf = [&](platform::SoundDirection direction) {
        ChoiceList list;
        // The system's default device, whichever it is when a call starts.
        list.items.push_back(settings_.GetString("dlg.pref.multi.default", "Default device"));
        // The empty value stands for the default device, so choosing item 0 stores an empty id.
        list.values.push_back("");
        if (links_.sound) {
            for (const platform::SoundDeviceInfo& device : links_.sound->ListDevices(direction)) {
                list.items.push_back(device.name);
                list.values.push_back(device.id);
            }
        }
        return list;
    };
    SoundDeviceLists lists;
    lists.microphone = listOf(platform::SoundDirection::Capture);
    lists.playback = listOf(platform::SoundDirection::Playback);
    // The ringing list is copied from playback before any selection is made, so each of the three
    // gets its selection from its own saved id.
    lists.ringing = lists.playback;
    lists.microphone.selected = SelectDevice(lists.microphone.values, settings_.micDeviceGuid);
    lists.playback.selected = SelectDevice(lists.playback.values, settings_.playDeviceGuid);
    lists.ringing.selected = SelectDevice(lists.ringing.values, settings_.ringDeviceGuid);
    return lists;
}

void PreferencesModel::ChooseLanguage(const ChoiceList& list, int item) {
    // A negative index (nothing chosen) or one past the end leaves the store unchanged.
    if (item < 0 || static_cast<size_t>(item) >= list.values.size()) return;
    settings_.SetLanguage(list.values[static_cast<size_t>(item)]);
}

void PreferencesModel::ChooseSkin(const ChoiceList& list, int item) {
    if (item < 0 || static_cast<size_t>(item) >= list.values.size()) return;
    settings_.SetSkin(list.values[static_cast<size_t>(item)]);
}

void PreferencesModel::ChooseDevices(const SoundDeviceLists& lists, int microphone, int ringing, int playback) {
    // The range test is made per list, so one invalid index keeps only that device's stored id.
    auto take = [](const ChoiceList& list, int item, std::string& setting) {
        if (item >= 0 && static_cast<size_t>(item) < list.values.size()) setting = list.values[static_cast<size_t>(item)];
    };
    take(lists.microphone, microphone, settings_.micDeviceGuid);
    take(lists.playback, playback, settings_.playDeviceGuid);
    take(lists.ringing, ringing, settings_.ringDeviceGuid);
}

void PreferencesModel::Ok(const PreferencesOptions& o) {
    settings_.SetAutoLogin(o.autoLogin);
    settings_.SetShowMenuBar(o.showMenuBar);
    settings_.SuppressEarlySounds = o.suppressEarlySounds;
    settings_.SetUseIIS(o.useIIS);
    settings_.SetNotifyTAPI(o.notifyTapi);
    settings_.SetNotifyEXEC(o.notifyExec);
    settings_.SetExecCmdStr(o.execCmd);
    settings_.SetExecCmdParams(o.execParams);
    // Without an autostart link the chosen autorun value is dropped.
    if (links_.autostart) links_.autostart->SetEnabled(o.autorun);
    settings_.SetAutoPopup(AutoPopupOfItem(o.ringActionItem));
    // An empty URL field stores the default URL rather than an empty one.
    const std::string url = o.updateUrl.empty() ? std::string(kDefaultUpdateUrl) : o.updateUrl;
    // A failed write is only logged, and the rest of OK still runs.
    if (!platform::IniWriteString(UpdaterPath(), "General", "URL", url)) {
        platform::Log(1, "CSetPreferencesPage::OnOK() - %s not written\n", UpdaterPath().c_str());
    }
    // Written now, not at the program's end: a program that crashes or is
    // killed later keeps what the user chose (the sound devices among it).
    if (!settings_.Save()) platform::Log(1, "CSetPreferencesPage::OnOK() - Phone.ini not written\n");
}

// The list shows balloon, window to front, popup; the setting stores the ring action.
int PreferencesModel::RingActionItem(int autoPopup) {
    if (autoPopup == ringing::kActionBalloon) return 0;
    if (autoPopup == ringing::kActionWindowToFront) return 1;
    // kActionPopup and any unknown value map to item 2, the last list entry.
    return 2;
}

int PreferencesModel::AutoPopupOfItem(int item) {
    static constexpr int kValues[] = {ringing::kActionBalloon, ringing::kActionWindowToFront, ringing::kActionPopup};
    // Only items 0 to 2 map to an action; any other item, such as -1, stores the balloon action.
    return item >= 0 && item < 3 ? kValues[item] : ringing::kActionBalloon;
}

bool PreferencesModel::ExtensionPageAvailable(int phoneState) {
    return phoneState == kPhoneRegistered || phoneState == kPhonePresenceOnly;
}

std::string PreferencesModel::ExtensionPageUrl() const {
    const std::string host = settings_.GetActiveProfile().SIPServer;
    if (!IsPlainHost(host)) {
        platform::Log(1, "CSetPreferencesPage - no user page for server '%s'\n", host.c_str());
        return {};
    }
    return "http://" + host + "/uportal/";
}

std::string PreferencesModel::UpdaterPath() const { return Join(settings_.appFolder, kUpdaterFile); }
