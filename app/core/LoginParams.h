#pragma once
// One login as the window builds it from the active connection profile and
// the engine reads it. Texts are UTF-8.
#include <cstdint>
#include <string>

struct LoginParams {
    std::string server;           // SIP server of the profile
    int32_t port = 0;             // server port; 0 means 5060
    std::string user;             // the extension, or the account when authenticating by password
    std::string password;         // the PIN, or the account's password
    bool presenceOnly = false;    // subscribe to presence without registering
    bool resubscribe = false;     // renewing the presence subscription of a running line
    bool authByPassword = false;  // authenticate with authId instead of the extension
    std::string authId;
    std::string tunnelAddress;    // "host:port" of the local tunnel service's SIP side, or empty
    bool useLocalIP = false;      // no STUN discovery
    bool useTCP = false;          // presence and message-waiting subscriptions over TCP
    std::string stunServer;
    int32_t stunAttempts = 5;     // further STUN checks after a failure
};
