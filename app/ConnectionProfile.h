#pragma once
// One way of reaching a phone system or SIP server: one "Connection<i>"
// section of Phone.ini. A plain value record; texts are UTF-8.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/IniFile.h"

class ICodecCatalog;

// Host a new profile uses for STUN checks until the user names another.
inline constexpr const char* kDefaultStunServer = "stun.tevra.net";
// What a profile without "BridgeRemotePassword" presents to the remote tunnel
// end; the user sets the real one in the profile.
inline constexpr const char* kDefaultBridgePassword = "qzv";

class ConnectionProfile {
public:
    std::string ProfileName;
    std::string SIPServer;
    int32_t SIPPortSrv = 5060;
    int32_t SIPPortLocal = 5070;
    std::string AuthExt;
    std::string AuthPin;
    std::string AuthAccount;
    std::string AuthId;
    std::string AuthPwd;
    int32_t RTPPortFirst = 42000;
    int32_t RTPPortLast = 42019;
    int32_t TAPIPort = 4300;
    std::string STUNServer;
    int32_t AuthMode = 0;
    bool useLocalIP = true;
    bool useTCP = false;
    bool UseBridge = false;
    std::string BridgeHost;
    std::string BridgeRemoteHost;
    int32_t BridgePort = 5080;
    int32_t BridgeRemotePort = 5090;
    int32_t BridgeRemoteID = 123456;
    std::string BridgeRemotePassword;
    bool dtmfSupportRfc = true;
    bool dtmfSupportInband = true;
    bool dtmfSupportSipinfo = true;
    int32_t dtmfPayload = 101;
    std::vector<std::string> codecs;  // codec names in order of preference

    std::string GetProfileName() const { return ProfileName; }
    std::string GetSIPServer() const { return SIPServer; }
    std::string GetAuthExt() const { return AuthExt; }
    std::string GetAuthPin() const { return AuthPin; }
    std::string GetAuthAccount() const { return AuthAccount; }
    std::string GetAuthId() const { return AuthId; }
    std::string GetAuthPwd() const { return AuthPwd; }
    std::string GetSTUNServer() const { return STUNServer; }
    std::string GetBridgeHost() const { return BridgeHost; }
    std::string GetBridgeRemoteHost() const { return BridgeRemoteHost; }
    std::string GetBridgeRemotePassword() const { return BridgeRemotePassword; }

    void SetAuthExt(const std::string& value) { AuthExt = value; }
    void SetAuthPin(const std::string& value) { AuthPin = value; }
    void SetAuthAccount(const std::string& value) { AuthAccount = value; }
    void SetAuthId(const std::string& value) { AuthId = value; }
    void SetAuthPwd(const std::string& value) { AuthPwd = value; }
    void SetSTUNServer(const std::string& value) { STUNServer = value; }
    void SetBridgeHost(const std::string& value) { BridgeHost = value; }
    void SetBridgeRemoteHost(const std::string& value) { BridgeRemoteHost = value; }
    void SetBridgeRemotePassword(const std::string& value) { BridgeRemotePassword = value; }

    // A server typed as "host:port" sets both (the port after the last ":",
    // 0 when it is no number); a text without ":" sets the server only.
    void SetServerAddress(const std::string& text);

    // The section name of profile index.
    static std::string SectionName(size_t index);
    // Every key of the section in the order it is written, "codecs" last.
    void AppendChanges(size_t index, std::vector<platform::IniChange>& changes) const;
    // The codecs text as stored: names joined by ";".
    std::string JoinedCodecs() const;
};

// Splits a stored "codecs" text at ";" (empty words dropped), keeps the named
// codecs that are still offered in the file's order, then appends the offered
// codecs the text does not name, in offered order. Names are compared with the
// blanks around them removed on both sides.
std::vector<std::string> MergeCodecList(const std::string& stored, const std::vector<std::string>& offered);
// The words of a stored "codecs" text, trimmed, empty ones dropped.
std::vector<std::string> SplitCodecNames(const std::string& stored);
std::string TrimCodecName(const std::string& name);

// A number typed by the user: leading blanks, a sign and the digits up to the
// first other character; 0 when there are no digits; clamped to 32 bits.
int32_t ReadDecimal(const std::string& text);
