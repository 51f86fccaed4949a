#pragma once
// The decisions of the Preferences dialog, without widgets: the language,
// skin and sound-device lists with their selections, the "Action On Ringing"
// items, and what OK writes. Language, skin and device choices take effect in
// the store as soon as they are made; the other options only on OK.
#include <functional>
#include <string>
#include <vector>

class CPhoneSettings;
namespace platform {
class IAutostart;
class SoundSystem;
}  // namespace platform

// A drop-down list: texts, the value behind each item, the item to select
// (-1 for none).
struct ChoiceList {
    std::vector<std::string> items;
    std::vector<std::string> values;
    int selected = -1;
};

struct PreferencesOptions {
    bool autorun = false;
    bool autoLogin = false;
    bool showMenuBar = true;
    bool suppressEarlySounds = false;
    bool useIIS = false;
    int ringActionItem = 0;
    bool notifyTapi = false;
    bool notifyExec = false;
    std::string execCmd;
    std::string execParams;
    std::string updateUrl;
};

struct SoundDeviceLists {
    ChoiceList microphone;  // capture devices
    ChoiceList ringing;     // playback devices
    ChoiceList playback;    // playback devices
};

class PreferencesModel {
public:
    static constexpr const char* kUpdaterFile = "updater.ini";
    static constexpr const char* kDefaultUpdateUrl = "https://update.tevra.net/voipclient/updates.xml";
    static constexpr const char* kFallbackLanguageName = "English";

    struct Links {
        platform::SoundSystem* sound = nullptr;     // null: only the default devices
        platform::IAutostart* autostart = nullptr;  // null: the option stays off
    };

    PreferencesModel(CPhoneSettings& settings, Links links) : settings_(settings), links_(links) {}

    PreferencesOptions Initial() const;
    // These may set the store's language or skin to the first file found when
    // the stored one is not among them.
    ChoiceList Languages();
    ChoiceList Skins();
    // The default device (empty id) comes first in each list.
    SoundDeviceLists Devices() const;

    void ChooseLanguage(const ChoiceList& list, int item);
    void ChooseSkin(const ChoiceList& list, int item);
    // Sets all three device ids from the lists' current items; -1 keeps one.
    void ChooseDevices(const SoundDeviceLists& lists, int microphone, int ringing, int playback);

    void Ok(const PreferencesOptions& options);

    // The order of the ringing actions differs from their stored values.
    static int RingActionItem(int autoPopup);
    static int AutoPopupOfItem(int item);
    // The button to the user's page on the phone system works while logged in.
    static bool ExtensionPageAvailable(int phoneState);
    // http://<server>/uportal/ for the active profile; empty when the server
    // text is not a plain host name or address.
    std::string ExtensionPageUrl() const;
    std::string UpdaterPath() const;
    // The device a saved id names, else the last default one, else the first.
    static int SelectDevice(const std::vector<std::string>& ids, const std::string& wanted);

private:
    CPhoneSettings& settings_;
    Links links_;
};
