#pragma once
// The settings one line is configured with. Copied by value: the client keeps
// one, each line its own. Names ending in '_' are the ones the settings dump prints.
#include <cstdint>
#include <string>
#include <vector>

struct LineSettings {
    std::string displayName_;
    std::string user_;          // user part of the line's address; also the message-waiting target
    std::string authUser_;
    std::string authPassword_;
    std::string domain_;        // host part of the line's address, "host" or "host:port"
    std::string userAgent = "Test Phone";
    bool useLocalIP_ = true;    // true: no STUN, the local address is used unchanged
    std::string proxyAddr_;     // outbound proxy, "host" or "host:port", without scheme
    std::string stunAddr_;      // empty: the STUN server of IGlobals
    int32_t stunState = 0;      // 1 name did not resolve, 2 check running, 3 failed, 4 succeeded
    int32_t stunAttempts = 0;   // maintained by the line listener
    int32_t maxRegistrationTime_ = 3600;       // seconds; also the subscription expiry
    int32_t maxRegistrationRetryTime_ = 1800;  // seconds
    bool authByPassword_ = false;
    int32_t dtmfType_ = 4;      // bits: 1 in-band audio, 2 SIP INFO, 4 RFC 2833
    int32_t dtmfPayload_ = 101;
    std::vector<std::string> codecs;  // codec names in order of preference
};

// DTMF method bits of LineSettings::dtmfType_ and of ICallListener::dtmfReceived.
enum DtmfMethod : int32_t {
    kDtmfInBand = 1,
    kDtmfSipInfo = 2,
    kDtmfRfc2833 = 4,
};
