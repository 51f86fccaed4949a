#pragma once
// The softphone's network settings as the call engine reads them: STUN
// server, SIP port and RTP port range. Set on the GUI thread, read on the SIP
// and media threads. A member of the phone engine with one reference of its
// own, so the call factory's holder never deletes it.
#include <mutex>
#include <string>

#include "engine/mtobjects/IGlobals.h"

class GlobalSettings final : public IGlobals {
public:
    static constexpr const char* kDefaultStunServer = "stun.tevra.net";

    GlobalSettings() { AddRef(); }
    ~GlobalSettings() override = default;

    bool IsValidImpl() const override { return true; }
    std::string getStunServer() override;
    int getSipPort() override;
    int getFirstRtpPort() override;
    int getLastRtpPort() override;

    void Set(const std::string& stunServer, int sipPort, int firstRtpPort, int lastRtpPort);

private:
    std::mutex lock_;
    std::string stunServer_ = kDefaultStunServer;
    int sipPort_ = 5060;
    int firstRtpPort_ = 42000;
    int lastRtpPort_ = 42019;
};
