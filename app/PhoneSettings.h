#pragma once
// The softphone's settings store: global options and connection profiles of
// Phone.ini, the folders and files the program works with, and the lookup of
// localised texts. Loaded once at start-up on the main thread; afterwards the
// main thread changes it and other threads read it. Every write goes to the
// per-user Phone.ini. Texts are UTF-8.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/ConnectionProfile.h"

class ICodecCatalog;
namespace platform {
class INetworkInfo;
}

// Where the store finds its files.
struct SettingsLocations {
    std::string machineIniPath;  // the machine-wide Phone.ini (read-only for most users)
    std::string userDataFolder;  // per-user folder: Phone.ini, speeddials.ini, history.txt
    std::string appFolder;       // the program's own folder
    std::string dataFolder;      // read-only program data: language files, styles/

    // XDG config dirs and home, and the folders found from the executable.
    static SettingsLocations ForThisUser();
};

class CPhoneSettings {
public:
    static constexpr const char* kGlobal = "Global";
    static constexpr const char* kDefaultLanguage = "strings_en.ini";

    bool autoLogin = false;
    int32_t autoPopup = 1;
    bool showMenuBar = true;
    bool firstTime = true;
    bool SuppressEarlySounds = false;
    bool useIIS = false;
    int32_t infoColumns = 1;
    bool showSpeedDials = true;
    bool showExtensions = true;
    bool showLines = false;
    bool showQueues = false;
    int32_t LoggingLevel = 1;
    bool NotifyTAPI = false;
    bool NotifyEXEC = false;
    std::string ExecCmdStr = "path/your.exe";
    std::string ExecCmdParams = "-yourparam %callid%";
    int32_t ActiveProfile = 0;
    std::vector<ConnectionProfile> profiles;
    std::vector<std::string> offeredCodecs;
    std::string Language = kDefaultLanguage;
    std::string Skin = "basic.cjstyles";
    int32_t Volume = -2000;
    int32_t registrationTime = 120;
    int32_t registrationRetryTime = 900;
    bool SoftPhoneMode = true;
    bool startMaximized = false;  // not stored
    std::string micDeviceGuid;
    std::string ringDeviceGuid;
    std::string playDeviceGuid;
    // "minidump" in Global: also keep a full core dump of a crash (read only at load).
    bool minidump = false;
    std::string readIniPath;
    std::string userIniPath;
    std::string userDataFolder;
    std::string appFolder;
    std::string dataFolder;

    // Seams to the codec framework and the interface table; both must outlive
    // the store. Without a catalog, Load keeps each profile's stored codec names.
    void SetCodecCatalog(const ICodecCatalog* catalog) { codecCatalog_ = catalog; }
    void SetNetworkInfo(platform::INetworkInfo* info) { networkInfo_ = info; }

    // Single keys. Reads use readIniPath, writes userIniPath.
    int32_t ReadInt(const std::string& section, const std::string& key, int32_t defaultValue) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    bool WriteInt(const std::string& section, const std::string& key, int32_t value) const;
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) const;

    bool Load();
    bool Load(const SettingsLocations& locations);
    // Writes the options and every profile to the per-user file in one atomic
    // replace. True, as callers expect; a failure is logged.
    bool Save();

    void SetAutoLogin(bool value) { autoLogin = value; }
    void SetUseIIS(bool value) { useIIS = value; }
    void SetAutoPopup(int32_t value) { autoPopup = value; }
    void SetShowMenuBar(bool value) { showMenuBar = value; }
    void SetSoftPhoneMode(bool value) { SoftPhoneMode = value; }
    bool SetNotifyTAPI(bool value);
    bool SetNotifyEXEC(bool value);
    bool SetFirstTime(bool value);
    bool SetShowSpeedDials(bool value);
    bool SetShowExtensions(bool value);
    bool SetShowLines(bool value);
    bool SetShowQueues(bool value);
    bool SetInfoColumns(int32_t value);
    void SetSkin(const std::string& value);
    void SetExecCmdStr(const std::string& value);
    void SetExecCmdParams(const std::string& value);

    std::string GetAppDir() const { return appFolder; }
    std::string GetSkinPath() const;
    std::string GetExecCmdParams(const std::string& callId) const;
    std::string GetLocalIP();

    // Profiles. An index past the end (a stale ActiveProfile) never throws:
    // GetProfile gives a default profile, GetActiveProfile the first one, and
    // UpdateActiveProfile changes nothing and returns false.
    ConnectionProfile GetProfile(size_t index) const;
    ConnectionProfile GetActiveProfile() const;
    bool UpdateActiveProfile(const ConnectionProfile& profile);
    // Replaces the profile at index; false (nothing changed) past the end.
    bool SetProfile(size_t index, const ConnectionProfile& profile);
    void AppendProfile(const ConnectionProfile& profile) { profiles.push_back(profile); }
    // Erases the profile at index and makes the one now shown in its place
    // (the one before it when the last was erased) the active profile, which
    // it returns; -1, with nothing changed, for an index past the end.
    int32_t DeleteProfile(size_t index);
    // A profile as Add makes it: the usual ports and tunnel values, the default
    // STUN server, and the codecs offered, in their order.
    ConnectionProfile NewProfile(const std::string& name) const;

    // Localised texts: key in section "Strings" of the language file, else
    // the caller's English text (both cut to 1,023 characters).
    std::string GetString(const std::string& key, const std::string& english) const;
    // Only a plain file name inside the program data folder is accepted.
    void SetLanguage(const std::string& fileName);
    std::string GetLanguageFilePath() const;

    // A language file name that stays inside the data folder.
    static bool IsPlainFileName(const std::string& fileName);

private:
    void LoadProfiles();
    void SetLanguageFilePath(const std::string& path);

    const ICodecCatalog* codecCatalog_ = nullptr;
    platform::INetworkInfo* networkInfo_ = nullptr;
    mutable std::mutex sharedLock_;  // languageFilePath_ and localIpText_, read from other threads
    std::string languageFilePath_;
    std::string localIpText_;
};
