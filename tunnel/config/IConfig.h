#pragma once
// The service's settings as the rest of the service reads them: the listener,
// the bridges in file order and each bridge's local SIP interface. Read once
// at start from TevraTunnel.ini; nothing here changes afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/mtobjects/MTReferencedTypeBase.h"
#include "engine/mtobjects/THolder.h"

namespace tunnel {

class ISipIfaceCfg : public virtual MTObjects::MTReferencedTypeBase {
public:
    // The bridge's section name, which also keys the bridge's SIP stack.
    virtual std::string getName() const = 0;
    // Address in network byte order (0.0.0.0: every local interface) and the SIP port.
    virtual bool getAddress(uint32_t& address, uint16_t& port) const = 0;
};

class IBridgeCfg : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual uint32_t getID() const = 0;
    virtual std::string getName() const = 0;
    virtual std::string getPassword() const = 0;
    // The peer service this bridge connects to; an empty address means none.
    virtual bool getTunnelAddress(std::string& address, uint16_t& port) const = 0;
    // Each bridge has exactly one interface: index 0, nothing beyond.
    virtual MTObjects::THolder<ISipIfaceCfg> getSipIface(size_t index) const = 0;
    // Senders whose requests the SIP port takes besides the default ones, as
    // written: addresses and networks (a.b.c.d or a.b.c.d/bits), separated
    // by spaces or commas.
    virtual std::string getAllowedSenders() const { return ""; }
};

class IConfig : public virtual MTObjects::MTReferencedTypeBase {
public:
    // Address in network byte order.
    virtual bool getListenAddress(uint32_t& address, uint16_t& port) const = 0;
    virtual void getPortRange(uint16_t& first, uint16_t& last) const = 0;
    // Bridges in the order the file lists them; nothing past the last.
    virtual MTObjects::THolder<IBridgeCfg> getBridge(size_t index) const = 0;
    virtual uint32_t getReconnectPeriod() const = 0;     // milliseconds
    virtual uint32_t getFirstPacketTimeout() const = 0;  // milliseconds an accepted peer has to send its hello
    // Seconds a call's relayed media may carry nothing either way before the
    // relay takes its parties for gone (a held call: several times as long).
    virtual uint32_t getMediaTimeout() const { return 300; }
};

// With a path: reads that file into a new configuration, keeps it as the
// process-wide one (replacing any earlier) and returns it. A missing or
// unreadable file gives every default.
MTObjects::THolder<IConfig> getConfig(const std::string& path);
// Without: the kept configuration, or nothing when none was read.
MTObjects::THolder<IConfig> getConfig();

// The file the service reads: TevraTunnel.ini in the configuration folder of
// the user the service runs as.
std::string defaultConfigPath();

}  // namespace tunnel
