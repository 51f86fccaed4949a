/*
 * Keeps the tunnel bridge's INI file in line with the connection profile, or with values typed on
 * a settings page. Stored values are read and compared with the wanted ones. Write then makes the
 * folder and the file private before any change set is written. BringInLine always writes its full
 * set of keys and reports separately whether any of them differed, or nullopt when writing failed.
 */
#include "ui/services/TunnelConfigFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "app/ConnectionProfile.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/UserPaths.h"

namespace tunnelcfg {
namespace {

// A number as the profile-integer reading gives it: blanks, a sign, the
// leading digits; no digits read as 0.
long ProfileInt(const std::optional<std::string>& text, long defaultValue) {
    // A missing key gives defaultValue. "  42x" gives 42 and "abc" gives 0. An out-of-range number
    // also gives 0, not strtol's clamped value.
    if (!text) return defaultValue;
    errno = 0;
    long value = std::strtol(text->c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

std::string Text(const std::string& path, const char* section, const char* key) {
    return platform::IniReadString(path, section, key, "");
}

// The password goes into this file, so it must not be readable by others,
// including when it existed before with a wider mode (the write keeps a mode).
bool MakePrivate(const std::string& path) {
    struct stat info {};
    // A file that does not exist yet passes; any other stat failure fails.
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
    if ((info.st_mode & 077) == 0) return true;
    // Group and other bits are dropped along with the owner's execute bit, so 0644 and 0755 both
    // become 0600.
    return ::chmod(path.c_str(), info.st_mode & 0700 & ~0100) == 0;
}

bool Write(const std::string& path, const std::vector<platform::IniChange>& changes) {
    size_t slash = path.find_last_of('/');
    // A path with no folder part, or one directly under "/", skips the folder step.
    if (slash != std::string::npos && slash > 0) platform::EnsurePrivateFolder(path.substr(0, slash));
    if (!MakePrivate(path)) {
        platform::Log(1, "Tunnel configuration %s: cannot make it private\n", path.c_str());
        return false;
    }
    if (!platform::IniWriteChanges(path, changes)) {
        platform::Log(1, "Tunnel configuration %s: not written\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string DefaultPath() { return platform::UserConfigDir() + "/" + kFileName; }

std::string ListenAddress(const std::string& text) {
    // Only "localhost", in any letter case, is replaced. Any other text, including empty text, is
    // returned unchanged.
    return ::strcasecmp(text.c_str(), "localhost") == 0 ? std::string(kDefaultListenIp) : text;
}

bool ListsOurBridge(const std::string& bridges) {
    size_t start = 0;
    while (start < bridges.size()) {
        // Words are separated by single spaces. The empty words that double spaces produce are
        // skipped, and the match ignores case.
        size_t end = bridges.find(' ', start);
        if (end == std::string::npos) end = bridges.size();
        std::string word = bridges.substr(start, end - start);
        if (!word.empty() && ::strcasecmp(word.c_str(), kBridgeName) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::optional<bool> BringInLine(const std::string& path, const ConnectionProfile& profile) {
    bool changed = false;

    std::string listenIp = Text(path, kListenerSection, "ListenIP");
    if (listenIp.empty()) listenIp = kDefaultListenIp;
    listenIp = ListenAddress(listenIp);
    // A stored value that was empty or "localhost" differs from the normalized one, so it counts
    // as a change.
    if (listenIp != Text(path, kListenerSection, "ListenIP")) changed = true;
    long listenPort = ProfileInt(platform::IniReadValue(path, kListenerSection, "ListenPort"), 0);
    // A missing, non-numeric or overflowing port reads as 0 and gets the default.
    if (listenPort == 0) {
        listenPort = kDefaultListenPort;
        changed = true;
    }
    std::string bridges = Text(path, kListenerSection, "Bridges");
    if (!ListsOurBridge(bridges)) {
        bridges = bridges.empty() ? std::string(kBridgeName) : bridges + " " + kBridgeName;
        changed = true;
    }

    auto differs = [&](const char* key, const std::string& wanted) {
        if (Text(path, kBridgeName, key) != wanted) changed = true;
    };
    auto differsInt = [&](const char* key, int32_t wanted) {
        // A missing key reads as 0, so a profile value of 0 counts as unchanged; the write below
        // still adds the key.
        if (ProfileInt(platform::IniReadValue(path, kBridgeName, key), 0) != wanted) changed = true;
    };
    differsInt("ID", profile.BridgeRemoteID);
    differs("Password", profile.BridgeRemotePassword);
    differs("TunnelAddr", profile.BridgeRemoteHost);
    differsInt("TunnelPort", profile.BridgeRemotePort);
    differs("Name", profile.ProfileName);
    differsInt("SipProxyPort", profile.BridgePort);

    // Every key is written, whether or not it changed.
    std::vector<platform::IniChange> changes{
        {kListenerSection, "ListenIP", listenIp},
        {kListenerSection, "ListenPort", std::to_string(listenPort)},
        {kListenerSection, "Bridges", bridges},
        {kBridgeName, "Name", profile.ProfileName},
        {kBridgeName, "TunnelAddr", profile.BridgeRemoteHost},
        {kBridgeName, "TunnelPort", std::to_string(profile.BridgeRemotePort)},
        {kBridgeName, "ID", std::to_string(profile.BridgeRemoteID)},
        {kBridgeName, "Password", profile.BridgeRemotePassword},
        {kBridgeName, "SipProxyPort", std::to_string(profile.BridgePort)},
    };
    if (!Write(path, changes)) return std::nullopt;
    return changed;
}

bool WritePageValues(const std::string& path, const PageValues& values) {
    // Only the listen address is normalized. The other fields go in as the page's text, and
    // ListenPort and Bridges are not among the changes.
    return Write(path, {
                           {kListenerSection, "ListenIP", ListenAddress(values.listenIp)},
                           {kBridgeName, "Name", values.name},
                           {kBridgeName, "TunnelAddr", values.tunnelAddr},
                           {kBridgeName, "TunnelPort", values.tunnelPort},
                           {kBridgeName, "ID", values.id},
                           {kBridgeName, "Password", values.password},
                           {kBridgeName, "SipProxyPort", values.sipProxyPort},
                       });
}

}  // namespace tunnelcfg
