/*
 * Maps a connection profile to and from the plain page values. Filler turns the profile's fields
 * into one page's variant member, and Storer visits whichever member a value holds and writes
 * those fields back, reading numeric texts with ReadDecimal. Storing the General or Tunnel page
 * also keeps STUN and the tunnel from both being on. The rest gives the tunnel status text, the
 * values Reconnect writes, and the codec list's Up and Down moves.
 */
#include "ui/dialogs/NetPageValues.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "platform/Log.h"

namespace {

std::string Number(int32_t value) { return std::to_string(value); }
// Fields where 0 means "not set" show as an empty edit.
std::string NumberOrEmpty(int32_t value) { return value == 0 ? std::string() : std::to_string(value); }

bool EqualsNoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// The three-character string holds carriage return, newline and the NUL byte, which a plain
// literal would end before.
bool BreaksLine(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// With the tunnel, the engine must offer GSM first: the tunnel's far end
// expects it.
void PutGsmFirst(std::vector<std::string>& codecs) {
    // Only the first GSM entry moves, and it is put back as upper-case "GSM", e.g. {PCMU, gsm}
    // becomes {GSM, PCMU}.
    auto gsm = std::find_if(codecs.begin(), codecs.end(), [](const std::string& c) { return EqualsNoCase(c, "GSM"); });
    if (gsm == codecs.end()) return;
    codecs.erase(gsm);
    codecs.insert(codecs.begin(), "GSM");
}

struct Filler {
    const ConnectionProfile& p;
    NetPage page;
    NetPageValues Fill() const {
        switch (page) {
            case NetPage::Ports:
                return PortsPageValues{Number(p.SIPPortLocal), Number(p.RTPPortFirst), Number(p.RTPPortLast),
                                       Number(p.TAPIPort)};
            case NetPage::General:
                return GeneralPageValues{!p.useLocalIP, p.STUNServer, p.useTCP};
            case NetPage::Tunnel:
                // An empty tunnel host shows as localhost, an empty remote host as the SIP server,
                // and a port or ID of 0 as an empty edit, so storing the page unchanged writes
                // these shown values into the profile.
                return TunnelPageValues{p.UseBridge,
                                        p.BridgeHost.empty() ? std::string("localhost") : p.BridgeHost,
                                        NumberOrEmpty(p.BridgePort),
                                        p.BridgeRemoteHost.empty() ? p.SIPServer : p.BridgeRemoteHost,
                                        Number(p.BridgeRemotePort),
                                        NumberOrEmpty(p.BridgeRemoteID),
                                        p.BridgeRemotePassword};
            case NetPage::Dtmf:
                return DtmfPageValues{p.dtmfSupportRfc, Number(p.dtmfPayload), p.dtmfSupportInband,
                                      p.dtmfSupportSipinfo};
            case NetPage::Codecs:
                return CodecsPageValues{p.codecs};
        }
        return std::monostate{};
    }
};

struct Storer {
    ConnectionProfile& p;
    void operator()(const std::monostate&) const {}
    void operator()(const PortsPageValues& v) const {
        p.SIPPortLocal = ReadDecimal(v.sipPort);
        p.RTPPortFirst = ReadDecimal(v.firstRtpPort);
        p.RTPPortLast = ReadDecimal(v.lastRtpPort);
        p.TAPIPort = ReadDecimal(v.tapiPort);
    }
    void operator()(const GeneralPageValues& v) const {
        p.STUNServer = v.stunServer;
        p.useLocalIP = !v.useStun;
        p.useTCP = v.useTcp;
        // STUN and the tunnel exclude each other: the tunnel's far end
        // already stands in for the public address.
        if (!p.useLocalIP && p.UseBridge) p.UseBridge = false;
    }
    void operator()(const TunnelPageValues& v) const {
        p.UseBridge = v.useTunnel;
        // Switching the tunnel on reorders the profile's codecs here, when this page is stored,
        // not when the Codecs page is.
        if (p.UseBridge) PutGsmFirst(p.codecs);
        p.BridgeHost = v.host;
        p.BridgePort = ReadDecimal(v.port);
        p.BridgeRemoteHost = EqualsNoCase(v.remoteHost, "localhost") ? std::string("127.0.0.1") : v.remoteHost;
        p.BridgeRemotePassword = v.password;
        p.BridgeRemoteID = ReadDecimal(v.id);
        p.BridgeRemotePort = ReadDecimal(v.remotePort);
        // The tunnel needs the local address, so this turns STUN off; together with the General
        // page's rule, whichever page is stored last wins.
        if (p.UseBridge && !p.useLocalIP) p.useLocalIP = true;
    }
    void operator()(const DtmfPageValues& v) const {
        p.dtmfSupportRfc = v.rfc2833;
        p.dtmfSupportInband = v.inBand;
        p.dtmfSupportSipinfo = v.sipInfo;
        p.dtmfPayload = ReadDecimal(v.payload);
    }
    void operator()(const CodecsPageValues& v) const { p.codecs = v.codecs; }
};

}  // namespace

NetPageValues FillNetPage(NetPage page, const ConnectionProfile& profile) { return Filler{profile, page}.Fill(); }

void StoreNetPage(const NetPageValues& values, ConnectionProfile& profile) { std::visit(Storer{profile}, values); }

KeyedText TunnelStatusText(const TunnelInfo& info) {
    // connected wins over svcRunning; a negative svcRunning with no connection reads as Unknown.
    if (info.connected > 0) return {"dlg.sett.tunstatus.conn", "Connected"};
    if (info.svcRunning > 0) return {"dlg.sett.tunstatus.disc", "Disconnected"};
    if (info.svcRunning == 0) return {"dlg.sett.tunstatus.toff", "Turned Off"};
    return {"dlg.sett.tunstatus.unkn", "Unknown"};
}

std::optional<tunnelcfg::PageValues> ReconnectValues(const TunnelPageValues& page) {
    // Every text that goes into the file is checked, the hidden ID included.
    for (const std::string* text : {&page.host, &page.remoteHost, &page.password, &page.port, &page.remotePort, &page.id}) {
        if (BreaksLine(*text)) {
            platform::Log(1, "Tunnel reconnect refused: a line break in the tunnel settings\n");
            return std::nullopt;
        }
    }
    // Port, remote port and ID go through ReadDecimal and back to text, so the file gets the
    // number a field reads as, not the typed text.
    return tunnelcfg::PageValues{kReconnectBridgeName,
                                 page.host,
                                 page.remoteHost,
                                 std::to_string(ReadDecimal(page.remotePort)),
                                 std::to_string(ReadDecimal(page.id)),
                                 page.password,
                                 std::to_string(ReadDecimal(page.port))};
}

bool CanMoveCodecUp(int selected) { return selected > 0; }
// A count of 0 or 1 leaves nothing to move down; e.g. with count 3, only rows 0 and 1 can go down.
bool CanMoveCodecDown(int selected, int count) { return selected >= 0 && selected < count - 1; }

int MoveCodec(std::vector<std::string>& codecs, int selected, int delta) {
    const int count = static_cast<int>(codecs.size());
    if (selected < 0 || selected >= count) return selected;
    // Any negative delta moves up and any other value down, always by exactly one place.
    if (delta < 0 ? !CanMoveCodecUp(selected) : !CanMoveCodecDown(selected, count)) return selected;
    int target = selected + (delta < 0 ? -1 : 1);
    std::swap(codecs[static_cast<size_t>(selected)], codecs[static_cast<size_t>(target)]);
    return target;
}
