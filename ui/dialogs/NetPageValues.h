#pragma once
// The five pages of the connection settings as plain values: what each page
// shows for a profile (fill) and what it writes back into one (store). The
// widgets only copy these to and from their controls.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/ConnectionProfile.h"
#include "engine/mtobjects/TunnelInfo.h"
#include "ui/services/TunnelConfigFile.h"

enum class NetPage : int { Ports = 0, General = 1, Tunnel = 2, Dtmf = 3, Codecs = 4 };
inline constexpr int kNetPageCount = 5;

struct PortsPageValues {
    std::string sipPort, firstRtpPort, lastRtpPort, tapiPort;
};

struct GeneralPageValues {
    bool useStun = false;
    std::string stunServer;
    bool useTcp = false;
};

struct TunnelPageValues {
    bool useTunnel = false;
    std::string host, port, remoteHost, remotePort, id, password;
};

struct DtmfPageValues {
    bool rfc2833 = true;
    std::string payload;
    bool inBand = true;
    bool sipInfo = true;
};

struct CodecsPageValues {
    std::vector<std::string> codecs;
};

using NetPageValues =
    std::variant<std::monostate, PortsPageValues, GeneralPageValues, TunnelPageValues, DtmfPageValues, CodecsPageValues>;

NetPageValues FillNetPage(NetPage page, const ConnectionProfile& profile);
// Changes the page's fields of the profile; nothing for std::monostate.
void StoreNetPage(const NetPageValues& values, ConnectionProfile& profile);

// The payload edit's range while RFC 2833 is on.
inline constexpr int kDtmfPayloadMin = 96;
inline constexpr int kDtmfPayloadMax = 127;

// The tunnel status line's text for a reported state: key and English text.
struct KeyedText {
    const char* key;
    const char* english;
};
KeyedText TunnelStatusText(const TunnelInfo& info);

// The bridge name the Reconnect button writes.
inline constexpr const char* kReconnectBridgeName = "ReconnectionTest";
// The values Reconnect writes from the page as shown: numbers are written as
// the numbers they read as; nothing when a text would break the file's lines.
std::optional<tunnelcfg::PageValues> ReconnectValues(const TunnelPageValues& page);

// The codec list's Up and Down buttons; selected -1 for none.
bool CanMoveCodecUp(int selected);
bool CanMoveCodecDown(int selected, int count);
// Moves the selected entry one place (delta -1 up, +1 down); returns its new
// index, or selected unchanged when it cannot move.
int MoveCodec(std::vector<std::string>& codecs, int selected, int delta);
