#pragma once
#include <string>
#include <vector>

#include "tunnel/config/IConfig.h"

namespace tunnel {

inline constexpr const char* kConfigFileName = "TevraTunnel.ini";
inline constexpr const char* kListenerSection = "Bridge";
inline constexpr uint16_t kFirstRtpPort = 10000;
inline constexpr uint16_t kLastRtpPort = 10500;
inline constexpr uint32_t kReconnectPeriodMs = 3000;
inline constexpr uint32_t kFirstPacketTimeoutMs = 1020;
inline constexpr uint32_t kMediaTimeoutSeconds = 300;

class SipIfaceCfgImpl final : public ISipIfaceCfg {
public:
    SipIfaceCfgImpl(std::string name, uint32_t address, uint16_t port);
    std::string getName() const override { return name_; }
    bool getAddress(uint32_t& address, uint16_t& port) const override;
    bool IsValidImpl() const override { return true; }

private:
    std::string name_;
    uint32_t address_;
    uint16_t port_;
};

class BridgeCfgImpl final : public IBridgeCfg {
public:
    // Reads the bridge section named `section` of the file at `path`.
    // The bridge's SIP port opens on every local interface: the phones reach
    // it on whichever address they know.
    BridgeCfgImpl(const std::string& path, const std::string& section);

    uint32_t getID() const override { return id_; }
    std::string getName() const override { return name_; }
    std::string getPassword() const override { return password_; }
    bool getTunnelAddress(std::string& address, uint16_t& port) const override;
    MTObjects::THolder<ISipIfaceCfg> getSipIface(size_t index) const override;
    std::string getAllowedSenders() const override { return allowedSenders_; }
    bool IsValidImpl() const override { return true; }

private:
    std::string path_;
    std::string allowedSenders_;
    uint32_t id_ = 0;
    std::string name_;
    std::string password_;
    std::string tunnelAddress_;
    uint16_t tunnelPort_ = 0;
    std::vector<MTObjects::THolder<ISipIfaceCfg>> sipIfaces_;
};

class ConfigImpl final : public IConfig {
public:
    // Reads the whole file; never fails (absent keys take their defaults).
    explicit ConfigImpl(const std::string& path);

    bool getListenAddress(uint32_t& address, uint16_t& port) const override;
    void getPortRange(uint16_t& first, uint16_t& last) const override;
    MTObjects::THolder<IBridgeCfg> getBridge(size_t index) const override;
    uint32_t getReconnectPeriod() const override { return kReconnectPeriodMs; }
    uint32_t getFirstPacketTimeout() const override { return kFirstPacketTimeoutMs; }
    uint32_t getMediaTimeout() const override { return mediaTimeout_; }
    bool IsValidImpl() const override { return true; }

    size_t bridgeCount() const { return bridges_.size(); }

private:
    uint32_t listenAddress_ = 0;
    uint16_t listenPort_ = 0;
    uint16_t firstRtpPort_ = kFirstRtpPort;
    uint16_t lastRtpPort_ = kLastRtpPort;
    uint32_t mediaTimeout_ = kMediaTimeoutSeconds;
    std::vector<MTObjects::THolder<IBridgeCfg>> bridges_;
};

// The names of a Bridges value: separated by spaces, runs of spaces count as one.
std::vector<std::string> SplitBridgeNames(const std::string& value);

}  // namespace tunnel
