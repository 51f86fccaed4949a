#include "tunnel/config/ConfigImpl.h"

#include <arpa/inet.h>

#include <mutex>

#include "platform/IniFile.h"
#include "platform/UserPaths.h"
#include "tunnel/config/ProfileNumbers.h"

namespace tunnel {
namespace {

std::mutex& keptLock() {
    static std::mutex lock;
    return lock;
}

MTObjects::THolder<IConfig>& kept() {
    static MTObjects::THolder<IConfig> config;
    return config;
}

}  // namespace

std::vector<std::string> SplitBridgeNames(const std::string& value) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find(' ', start);
        if (end == std::string::npos) end = value.size();
        if (end > start) names.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

SipIfaceCfgImpl::SipIfaceCfgImpl(std::string name, uint32_t address, uint16_t port)
    : name_(std::move(name)), address_(address), port_(port) {}

bool SipIfaceCfgImpl::getAddress(uint32_t& address, uint16_t& port) const {
    address = address_;
    port = port_;
    return true;
}

BridgeCfgImpl::BridgeCfgImpl(const std::string& path, const std::string& section)
    : path_(path) {
    using platform::IniReadString;
    using platform::IniReadValue;
    tunnelAddress_ = IniReadString(path, section, "TunnelAddr", "");
    tunnelPort_ = static_cast<uint16_t>(ProfileNumber(IniReadValue(path, section, "TunnelPort"), 0));
    name_ = IniReadString(path, section, "Name", section);
    password_ = IniReadString(path, section, "Password", "");
    auto sipPort = static_cast<uint16_t>(ProfileNumber(IniReadValue(path, section, "SipProxyPort"), 0));
    sipIfaces_.emplace_back(new SipIfaceCfgImpl(section, htonl(INADDR_ANY), sipPort));
    id_ = static_cast<uint32_t>(DecimalLong(IniReadString(path, section, "ID", "")));
    allowedSenders_ = IniReadString(path, section, "SipAllowedSenders", "");
}

bool BridgeCfgImpl::getTunnelAddress(std::string& address, uint16_t& port) const {
    address = tunnelAddress_;
    port = tunnelPort_;
    return true;
}

MTObjects::THolder<ISipIfaceCfg> BridgeCfgImpl::getSipIface(size_t index) const {
    return index < sipIfaces_.size() ? sipIfaces_[index] : MTObjects::THolder<ISipIfaceCfg>();
}

ConfigImpl::ConfigImpl(const std::string& path) {
    // inet_addr's reading on purpose: text that is not a dotted address (such
    // as "localhost") becomes 255.255.255.255, which the listener cannot bind.
    listenAddress_ = ::inet_addr(platform::IniReadString(path, kListenerSection, "ListenIP", "0.0.0.0").c_str());
    listenPort_ = static_cast<uint16_t>(ProfileNumber(platform::IniReadValue(path, kListenerSection, "ListenPort"), 0));
    for (const std::string& name : SplitBridgeNames(platform::IniReadString(path, kListenerSection, "Bridges", ""))) {
        MTObjects::THolder<IBridgeCfg> bridge(new BridgeCfgImpl(path, name));
        if (bridge->getID() != 0) bridges_.push_back(bridge);
    }
    firstRtpPort_ = kFirstRtpPort;
    lastRtpPort_ = kLastRtpPort;
    // Seconds, at least one; anything else keeps the default.
    const uint32_t timeout = ProfileNumber(platform::IniReadValue(path, kListenerSection, "MediaTimeout"), 0);
    if (timeout >= 1 && timeout <= 86400) mediaTimeout_ = timeout;
}

bool ConfigImpl::getListenAddress(uint32_t& address, uint16_t& port) const {
    address = listenAddress_;
    port = listenPort_;
    return true;
}

void ConfigImpl::getPortRange(uint16_t& first, uint16_t& last) const {
    first = firstRtpPort_;
    last = lastRtpPort_;
}

MTObjects::THolder<IBridgeCfg> ConfigImpl::getBridge(size_t index) const {
    return index < bridges_.size() ? bridges_[index] : MTObjects::THolder<IBridgeCfg>();
}

MTObjects::THolder<IConfig> getConfig(const std::string& path) {
    MTObjects::THolder<IConfig> config(new ConfigImpl(path));
    std::lock_guard guard(keptLock());
    kept() = config;
    return config;
}

MTObjects::THolder<IConfig> getConfig() {
    std::lock_guard guard(keptLock());
    return kept();
}

std::string defaultConfigPath() { return platform::UserConfigDir() + "/" + kConfigFileName; }

}  // namespace tunnel
