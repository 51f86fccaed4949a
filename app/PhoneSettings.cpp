/*
 * Loads and saves the softphone's settings file and serves its values. Reads come from
 * readIniPath, which is the per-user file when it exists and the machine-wide file otherwise;
 * every write goes to the per-user file. Load picks the paths, seeds or protects the user file,
 * reads the global keys and then the Connection<i> profiles merged against the codec catalog. Save
 * writes global and profile keys as one batch, while the Set* methods write single keys at once;
 * sharedLock_ guards the language path and the cached local address.
 */
#include "app/PhoneSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <optional>

#include "app/ICodecCatalog.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/NetworkInfo.h"
#include "platform/ProgramPaths.h"
#include "platform/TextEncoding.h"
#include "platform/UserPaths.h"

namespace {

constexpr const char* kStrings = "Strings";

// The integer rule of the settings file: exactly "0" is 0; otherwise leading
// blanks, a sign and digits up to the first other character; a result of 0
// (absent, empty, non-numeric, "00") gives the default.
int32_t ParseSettingInt(const std::optional<std::string>& text, int32_t defaultValue) {
    // Examples: absent gives the default and "0" gives 0. "00" and "abc" give the default, " 7x"
    // gives 7 and "-3" gives -3. A stored 0 survives only when written exactly as "0".
    if (!text) return defaultValue;
    if (*text == "0") return 0;
    const int32_t value = ReadDecimal(*text);
    return value == 0 ? defaultValue : value;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Gives the user a private copy of the machine-wide file at the first start,
// so that keys the program writes before its first full save do not create a
// sparse per-user file that would hide the machine-wide profiles next time.
void SeedUserFile(const std::string& machinePath, const std::string& userPath) {
    if (!platform::IniFileExists(machinePath)) return;
    int in = ::open(machinePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    std::string bytes;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(in, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    ::close(in);
    // A read error abandons the copy and leaves no user file.
    if (n < 0) return;
    // The temporary name sits beside the target in the same folder, so link() can give it the
    // final name; mkostemp replaces the six X characters.
    std::string temp = userPath + ".XXXXXX";
    int out = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
    if (out < 0) return;
    bool ok = ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // A short write or a failing close counts as failure. The temporary name is removed in every
    // case, so after a successful link the copy lives on under userPath alone.
    ok = ::close(out) == 0 && ok;
    // link() instead of rename(): never replaces a per-user file that appeared meanwhile.
    if (ok) ::link(temp.c_str(), userPath.c_str());
    ::unlink(temp.c_str());
}

// The per-user file holds PINs and passwords: nobody else may read it.
void MakePrivate(const std::string& path) {
    struct stat info {};
    // Drops every bit outside the owner's, so mode 0644 becomes 0600. A file without group or
    // other bits is left alone.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077)) ::chmod(path.c_str(), info.st_mode & 0700);
}

std::string DottedQuad(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace

SettingsLocations SettingsLocations::ForThisUser() {
    SettingsLocations locations;
    locations.machineIniPath = platform::MachineConfigFile("Phone.ini");
    locations.userDataFolder = platform::UserConfigDir();
    locations.appFolder = platform::ExecutableDir();
    locations.dataFolder = platform::ProgramDataDir();
    return locations;
}

// Reads use readIniPath while WriteString targets userIniPath. Until Load finds a user file, the
// values read and the values written live in different files.
int32_t CPhoneSettings::ReadInt(const std::string& section, const std::string& key, int32_t defaultValue) const {
    return ParseSettingInt(platform::IniReadValue(readIniPath, section, key), defaultValue);
}

std::string CPhoneSettings::ReadString(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) const {
    return platform::IniReadString(readIniPath, section, key, defaultValue);
}

bool CPhoneSettings::WriteInt(const std::string& section, const std::string& key, int32_t value) const {
    return WriteString(section, key, std::to_string(value));
}

bool CPhoneSettings::WriteString(const std::string& section, const std::string& key, const std::string& value) const {
    return platform::IniWriteString(userIniPath, section, key, value);
}

bool CPhoneSettings::Load() { return Load(SettingsLocations::ForThisUser()); }

bool CPhoneSettings::Load(const SettingsLocations& locations) {
    appFolder = locations.appFolder;
    dataFolder = locations.dataFolder;
    userDataFolder = locations.userDataFolder;
    platform::EnsurePrivateFolder(userDataFolder);
    userIniPath = Join(userDataFolder, "Phone.ini");

    const std::string& machine = locations.machineIniPath;
    std::optional<std::string> adoptedLanguage;
    if (platform::IniFileExists(userIniPath)) {
        MakePrivate(userIniPath);
        // When the machine file's Installation key reads as 1, its Language is noted for adoption
        // and the key is reset to "0". Later starts then skip this step until the key is 1 again.
        if (ParseSettingInt(platform::IniReadValue(machine, kGlobal, "Installation"), 0) == 1) {
            adoptedLanguage = platform::IniReadString(machine, kGlobal, "Language", kDefaultLanguage);
            platform::IniWriteString(machine, kGlobal, "Installation", "0");
        }
        readIniPath = userIniPath;
    } else {
        // Without a user file, this run reads the machine file directly; the seeded copy takes
        // over only from the next Load.
        readIniPath = machine;
        SeedUserFile(machine, userIniPath);
    }

    Language = ReadString(kGlobal, "Language", kDefaultLanguage);
    // Language becomes part of a path under dataFolder, so a name with "/" or a dot name falls
    // back to the default.
    if (!IsPlainFileName(Language)) {
        platform::Log(1, "CPhoneSettings::Load() - refused Language '%s'\n", Language.c_str());
        Language = kDefaultLanguage;
    }
    Skin = ReadString(kGlobal, "Skin", "basic.cjstyles");
    SetLanguageFilePath(Join(dataFolder, Language));

    infoColumns = ReadInt(kGlobal, "infoColumns", 1);
    // The unsigned cast turns negatives into large values, so anything outside 0..4 resets to 1.
    // For example, -1 becomes 4294967295, which is above 4.
    if (static_cast<uint32_t>(infoColumns) > 4) infoColumns = 1;
    autoLogin = ReadInt(kGlobal, "autoLogin", 0) != 0;
    autoPopup = ReadInt(kGlobal, "autoPopup", 1);
    firstTime = ReadInt(kGlobal, "firstTime", 1) != 0;
    showMenuBar = ReadInt(kGlobal, "showMenuBar", 1) != 0;
    SuppressEarlySounds = ReadInt(kGlobal, "SuppressEarlySounds", 0) != 0;
    useIIS = ReadInt(kGlobal, "useIIS", 0) != 0;
    showSpeedDials = ReadInt(kGlobal, "showSpeedDials", 1) != 0;
    showExtensions = ReadInt(kGlobal, "showExtensions", 1) != 0;
    showLines = ReadInt(kGlobal, "showLines", 0) != 0;
    // Not read from the file: every load starts with queues hidden.
    showQueues = false;
    micDeviceGuid = ReadString(kGlobal, "micDeviceGuid", "");
    playDeviceGuid = ReadString(kGlobal, "playDeviceGuid", "");
    ringDeviceGuid = ReadString(kGlobal, "ringDeviceGuid", "");
    LoggingLevel = ReadInt(kGlobal, "LoggingLevel", 1);
    NotifyTAPI = ReadInt(kGlobal, "NotifyTAPI", 0) != 0;
    NotifyEXEC = ReadInt(kGlobal, "NotifyEXEC", 0) != 0;
    ExecCmdStr = ReadString(kGlobal, "ExecCmdStr", "path/your.exe");
    ExecCmdParams = ReadString(kGlobal, "ExecCmdParams", "-yourparam %callid%");
    minidump = ReadInt(kGlobal, "minidump", 0) != 0;

    // Profiles load before ActiveProfile is read, because the index is checked against their
    // count.
    LoadProfiles();

    ActiveProfile = ReadInt(kGlobal, "ActiveProfile", 0);
    // Same unsigned check: with two profiles, a stored 3 or -1 gives 0.
    if (static_cast<uint32_t>(ActiveProfile) >= profiles.size()) ActiveProfile = 0;
    Volume = ReadInt(kGlobal, "Volume", -2000);
    SoftPhoneMode = ReadInt(kGlobal, "SoftPhoneMode", 1) != 0;
    registrationTime = ReadInt(kGlobal, "registrationTime", 120);
    registrationRetryTime = ReadInt(kGlobal, "registrationRetryTime", 900);

    // The adopted name takes effect with the next SetLanguage; this run keeps
    // the texts of the file that was read.
    if (adoptedLanguage && IsPlainFileName(*adoptedLanguage)) Language = *adoptedLanguage;
    return true;
}

void CPhoneSettings::LoadProfiles() {
    profiles.clear();
    offeredCodecs.clear();
    if (codecCatalog_) {
        // The framework's first use: it loads its plug-ins here.
        int count = codecCatalog_->GetCodecCount();
        for (int i = 0; i < count; ++i) {
            // Names are trimmed and empty ones skipped, so offeredCodecs holds the same forms that
            // MergeCodecList compares against.
            std::string name = TrimCodecName(codecCatalog_->GetCodecName(i));
            if (!name.empty()) offeredCodecs.push_back(name);
        }
    }
    for (size_t index = 0;; ++index) {
        const std::string section = ConnectionProfile::SectionName(index);
        // Connection0 is always read and becomes a profile named "default" when it has no name.
        // Each later index ends the list at the first section without a ProfileName. With
        // Connection0, Connection1 and Connection3 named, only two profiles load.
        if (index > 0 && ReadString(section, "ProfileName", "").empty()) break;
        ConnectionProfile p;
        p.ProfileName = ReadString(section, "ProfileName", "");
        if (p.ProfileName.empty()) p.ProfileName = "default";
        p.SIPServer = ReadString(section, "SIPServer", "");
        p.SIPPortSrv = ReadInt(section, "SIPPortSrv", 5060);
        p.SIPPortLocal = ReadInt(section, "SIPPortLocal", 5070);
        p.AuthExt = ReadString(section, "AuthExt", "");
        p.AuthPin = ReadString(section, "AuthPin", "");
        p.AuthId = ReadString(section, "AuthId", "");
        p.AuthAccount = ReadString(section, "AuthAccount", "");
        p.AuthPwd = ReadString(section, "AuthPwd", "");
        p.RTPPortFirst = ReadInt(section, "RTPPortFirst", 42000);
        p.RTPPortLast = ReadInt(section, "RTPPortLast", 42019);
        p.TAPIPort = ReadInt(section, "TAPIPort", 4300);
        p.STUNServer = ReadString(section, "STUNServer", kDefaultStunServer);
        p.AuthMode = ReadInt(section, "AuthMode", 0);
        p.useLocalIP = ReadInt(section, "useLocalIP", 1) != 0;
        p.useTCP = ReadInt(section, "useTCP", 0) != 0;
        p.UseBridge = ReadInt(section, "UseBridge", 0) != 0;
        p.BridgeHost = ReadString(section, "BridgeHost", "");
        p.BridgePort = ReadInt(section, "BridgePort", 5080);
        p.BridgeRemoteHost = ReadString(section, "BridgeRemoteHost", "");
        p.BridgeRemotePort = ReadInt(section, "BridgeRemotePort", 5090);
        p.BridgeRemoteID = ReadInt(section, "BridgeRemoteID", 123456);
        p.BridgeRemotePassword = ReadString(section, "BridgeRemotePassword", kDefaultBridgePassword);
        p.dtmfSupportRfc = ReadInt(section, "dtmfSupportRfc", 1) != 0;
        p.dtmfSupportInband = ReadInt(section, "dtmfSupportInband", 1) != 0;
        p.dtmfSupportSipinfo = ReadInt(section, "dtmfSupportSipinfo", 1) != 0;
        p.dtmfPayload = ReadInt(section, "dtmfPayload", 101);
        std::string stored = ReadString(section, "codecs", "");
        // Without the codec framework there is nothing to merge against; the
        // stored names are kept so that a save does not erase them.
        p.codecs = codecCatalog_ ? MergeCodecList(stored, offeredCodecs) : SplitCodecNames(stored);
        profiles.push_back(std::move(p));
    }
}

bool CPhoneSettings::Save() {
    using platform::IniChange;
    std::vector<IniChange> changes;
    // Booleans pass through num as int32, so they are written as 1 or 0.
    auto num = [&](const char* key, int32_t value) { changes.push_back({kGlobal, key, std::to_string(value)}); };
    auto text = [&](const char* key, const std::string& value) { changes.push_back({kGlobal, key, value}); };
    // firstTime, infoColumns, the show* switches, Skin and Language are not in this batch; their
    // setters write them at once.
    num("autoLogin", autoLogin);
    num("autoPopup", autoPopup);
    num("showMenuBar", showMenuBar);
    num("SuppressEarlySounds", SuppressEarlySounds);
    num("useIIS", useIIS);
    num("Volume", Volume);
    num("registrationTime", registrationTime);
    num("registrationRetryTime", registrationRetryTime);
    text("micDeviceGuid", micDeviceGuid);
    text("playDeviceGuid", playDeviceGuid);
    text("ringDeviceGuid", ringDeviceGuid);
    num("LoggingLevel", LoggingLevel);
    num("NotifyTAPI", NotifyTAPI);
    num("NotifyEXEC", NotifyEXEC);
    text("ExecCmdStr", ExecCmdStr);
    text("ExecCmdParams", ExecCmdParams);
    // Profile i goes to section Connection<i>, so after a deletion the later profiles move down
    // one section.
    for (size_t i = 0; i < profiles.size(); ++i) profiles[i].AppendChanges(i, changes);
    // Sections left over from deleted profiles lose their names, so the next
    // load stops before them. The file looked at is the one the next load
    // reads, and every stale section is blanked, however many there are.
    for (size_t i = profiles.size();; ++i) {
        const std::string section = ConnectionProfile::SectionName(i);
        if (platform::IniReadString(userIniPath, section, "ProfileName", "").empty() &&
            platform::IniReadString(readIniPath, section, "ProfileName", "").empty()) {
            break;
        }
        changes.push_back({section, "ProfileName", ""});
    }
    num("ActiveProfile", ActiveProfile);
    text("SoftPhoneMode", SoftPhoneMode ? "1" : "0");

    // One value the file cannot hold must not cost the others.
    std::vector<IniChange> valid;
    for (IniChange& change : changes) {
        if (platform::IsValidIniChange(change)) {
            valid.push_back(std::move(change));
        } else {
            platform::Log(1, "CPhoneSettings::Save() - [%s] %s not saved: line break in the value\n",
                          change.section.c_str(), change.key.c_str());
        }
    }
    // All remaining changes go to the user file in one call. A failure is only logged, and Save
    // still returns true.
    if (!platform::IniWriteChanges(userIniPath, valid)) {
        platform::Log(1, "CPhoneSettings::Save() - cannot write %s\n", userIniPath.c_str());
    }
    return true;
}

bool CPhoneSettings::SetNotifyTAPI(bool value) {
    // Unlike WriteThenSet, the member changes before the write and keeps the new value even if the
    // write fails; the return value reports the write.
    NotifyTAPI = value;
    return WriteInt(kGlobal, "NotifyTAPI", value);
}

bool CPhoneSettings::SetNotifyEXEC(bool value) {
    NotifyEXEC = value;
    return WriteInt(kGlobal, "NotifyEXEC", value);
}

namespace {
// Write first; the member follows only a successful write.
bool WriteThenSet(const CPhoneSettings& settings, const char* key, bool value, bool& member) {
    bool ok = settings.WriteInt(CPhoneSettings::kGlobal, key, value);
    if (ok) member = value;
    return ok;
}
}  // namespace

bool CPhoneSettings::SetFirstTime(bool value) { return WriteThenSet(*this, "firstTime", value, firstTime); }
bool CPhoneSettings::SetShowSpeedDials(bool value) { return WriteThenSet(*this, "showSpeedDials", value, showSpeedDials); }
bool CPhoneSettings::SetShowExtensions(bool value) { return WriteThenSet(*this, "showExtensions", value, showExtensions); }
bool CPhoneSettings::SetShowLines(bool value) { return WriteThenSet(*this, "showLines", value, showLines); }
bool CPhoneSettings::SetShowQueues(bool value) { return WriteThenSet(*this, "showQueues", value, showQueues); }

bool CPhoneSettings::SetInfoColumns(int32_t value) {
    // The unsigned cast rejects negatives along with values above 8, leaving both the member and
    // the file untouched.
    if (static_cast<uint32_t>(value) > 8) return false;
    bool ok = WriteInt(kGlobal, "infoColumns", value);
    if (ok) infoColumns = value;
    return ok;
}

void CPhoneSettings::SetSkin(const std::string& value) {
    // The member changes even if the write fails, and the write's result is not passed on.
    Skin = value;
    WriteString(kGlobal, "Skin", value);
}

void CPhoneSettings::SetExecCmdStr(const std::string& value) {
    ExecCmdStr = value;
    WriteString(kGlobal, "ExecCmdStr", value);
}

void CPhoneSettings::SetExecCmdParams(const std::string& value) {
    ExecCmdParams = value;
    WriteString(kGlobal, "ExecCmdParams", value);
}

// Example: dataFolder "/usr/share/phone" with Skin "basic.cjstyles" gives
// "/usr/share/phone/styles/basic.cjstyles".
std::string CPhoneSettings::GetSkinPath() const { return Join(Join(dataFolder, "styles"), Skin); }

std::string CPhoneSettings::GetExecCmdParams(const std::string& callId) const {
    // Only the first placeholder is replaced, with the upper-case form tried first; 8 is the
    // placeholder's length. "-id %callid% -v" with "42" gives "-id 42 -v", while a mixed-case
    // "%CallId%" stays as typed.
    size_t at = ExecCmdParams.find("%CALLID%");
    if (at == std::string::npos) at = ExecCmdParams.find("%callid%");
    if (at == std::string::npos) return ExecCmdParams;
    return ExecCmdParams.substr(0, at) + callId + ExecCmdParams.substr(at + 8);
}

std::string CPhoneSettings::GetLocalIP() {
    std::lock_guard guard(sharedLock_);
    // Computed once and cached under sharedLock_, so later calls return the same text even if the
    // interfaces change.
    if (localIpText_.empty()) {
        platform::INetworkInfo& info = networkInfo_ ? *networkInfo_ : platform::SystemNetworkInfo();
        std::vector<platform::InterfaceAddress> rows;
        uint32_t chosen = 0x7F000001;  // loopback when there is no other address
        if (info.GetInterfaceAddresses(rows)) {
            for (const auto& row : rows) {
                if (row.address != 0 && (row.address >> 24) != 127) {
                    chosen = row.address;
                    break;
                }
            }
        }
        localIpText_ = DottedQuad(chosen);
    }
    return localIpText_;
}

ConnectionProfile CPhoneSettings::GetProfile(size_t index) const {
    // Returns a copy. An index past the end is logged and gives a profile with the class defaults
    // rather than one from the list.
    if (index < profiles.size()) return profiles[index];
    platform::Log(1, "CPhoneSettings::GetProfile() - no profile %zu\n", index);
    return ConnectionProfile();
}

ConnectionProfile CPhoneSettings::GetActiveProfile() const {
    if (static_cast<uint32_t>(ActiveProfile) < profiles.size()) return profiles[static_cast<size_t>(ActiveProfile)];
    // An ActiveProfile outside the list falls back to the first profile, or to a default profile
    // when the list is empty.
    return profiles.empty() ? ConnectionProfile() : profiles.front();
}

bool CPhoneSettings::UpdateActiveProfile(const ConnectionProfile& profile) {
    if (static_cast<uint32_t>(ActiveProfile) >= profiles.size()) return false;
    profiles[static_cast<size_t>(ActiveProfile)] = profile;
    return true;
}

bool CPhoneSettings::SetProfile(size_t index, const ConnectionProfile& profile) {
    if (index >= profiles.size()) return false;
    profiles[index] = profile;
    return true;
}

int32_t CPhoneSettings::DeleteProfile(size_t index) {
    if (index >= profiles.size()) return -1;
    profiles.erase(profiles.begin() + static_cast<std::ptrdiff_t>(index));
    // The profile now at the deleted index becomes active, or the new last one when the end was
    // removed: deleting index 2 of three gives 1, and deleting index 0 gives 0. When the list
    // becomes empty, shown goes unused, ActiveProfile becomes 0 and -1 is returned.
    size_t shown = index < profiles.size() ? index : profiles.size() - 1;
    ActiveProfile = profiles.empty() ? 0 : static_cast<int32_t>(shown);
    return profiles.empty() ? -1 : ActiveProfile;
}

ConnectionProfile CPhoneSettings::NewProfile(const std::string& name) const {
    ConnectionProfile p;
    p.ProfileName = name;
    p.STUNServer = kDefaultStunServer;
    p.BridgeHost = "127.0.0.1";
    p.BridgePort = 5081;
    p.codecs = offeredCodecs;
    return p;
}

bool CPhoneSettings::IsPlainFileName(const std::string& fileName) {
    // Accepts a bare name only, rejecting empty text, "." and "..", any "/" and an embedded NUL,
    // so joining it to dataFolder cannot leave that folder.
    return !fileName.empty() && fileName != "." && fileName != ".." && fileName.find('/') == std::string::npos &&
           fileName.find('\0') == std::string::npos;
}

std::string CPhoneSettings::GetString(const std::string& key, const std::string& english) const {
    if (key.empty()) return {};
    std::string path = GetLanguageFilePath();
    // With no language path, or an empty translation, the English text is used, passed through
    // platform::Utf8Prefix with kIniMaxValueChars. An empty key gives empty text without any
    // lookup.
    std::string text = path.empty() ? std::string() : platform::IniReadString(path, kStrings, key, "");
    if (text.empty()) text = platform::Utf8Prefix(english, platform::kIniMaxValueChars);
    return text;
}

void CPhoneSettings::SetLanguage(const std::string& fileName) {
    if (!IsPlainFileName(fileName)) {
        platform::Log(1, "CPhoneSettings::SetLanguage() - refused '%s': not a file of the program's data folder\n",
                      fileName.c_str());
        return;
    }
    Language = fileName;
    WriteString(kGlobal, "Language", fileName);
    SetLanguageFilePath(Join(dataFolder, fileName));
}

std::string CPhoneSettings::GetLanguageFilePath() const {
    std::lock_guard guard(sharedLock_);
    return languageFilePath_;
}

void CPhoneSettings::SetLanguageFilePath(const std::string& path) {
    std::lock_guard guard(sharedLock_);
    languageFilePath_ = path;
}
