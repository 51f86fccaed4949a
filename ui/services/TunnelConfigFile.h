#pragma once
// The softphone's share of the tunnel service's configuration file
// TevraTunnel.ini: the listener keys of section "Bridge" and the bridge
// section "TevraVoipClient". Every other section and key (logger sections,
// other bridges) is left as it is. The file holds the tunnel password in the
// clear, because the service reads it so; it is kept 0600.
#include <optional>
#include <string>

class ConnectionProfile;

namespace tunnelcfg {

inline constexpr const char* kFileName = "TevraTunnel.ini";
inline constexpr const char* kListenerSection = "Bridge";
inline constexpr const char* kBridgeName = "TevraVoipClient";
// The service binds its tunnel listener to an address, never a name: the
// local service only connects out, so loopback is all it needs.
inline constexpr const char* kDefaultListenIp = "127.0.0.1";
inline constexpr int kDefaultListenPort = 6090;

// $XDG_CONFIG_HOME/tevra/TevraTunnel.ini, the folder the service reads it from.
std::string DefaultPath();

// Makes the file agree with the profile's tunnel settings: keeps a listener
// address, port and bridge list already there (filling 127.0.0.1, 6090 and
// our bridge's name where missing; "localhost", which the service cannot
// bind, becomes 127.0.0.1) and writes the profile's six bridge values.
// Returns whether any value differed from the file (so the running service
// must be restarted to see it), or nothing when the file could not be written.
std::optional<bool> BringInLine(const std::string& path, const ConnectionProfile& profile);

// The listener address to write for a text: "localhost" as the service can
// bind it (127.0.0.1), anything else unchanged.
std::string ListenAddress(const std::string& text);

// The texts of the connection dialog's tunnel page, written unchanged but for
// the listener address (ListenAddress).
struct PageValues {
    std::string name;
    std::string listenIp;
    std::string tunnelAddr;
    std::string tunnelPort;
    std::string id;
    std::string password;
    std::string sipProxyPort;
};
bool WritePageValues(const std::string& path, const PageValues& values);

// True when the space-separated list names our bridge section (section names
// match without regard to case, as the service looks them up).
bool ListsOurBridge(const std::string& bridges);

}  // namespace tunnelcfg
