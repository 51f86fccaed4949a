#pragma once
// A request to the local tunnel service and the state it reports back. The
// application fills the request fields; the engine sets the two state flags.
#include <cstdint>
#include <string>

struct TunnelInfo {
    enum Kind : int { kQuery = 0, kConnect = 1, kDisconnect = 2 };

    std::string localBridgeName;   // display name of the request target, digest user
    std::string password;          // digest password toward the tunnel service
    std::string remoteBridgeName;  // user part of the remote end's contact
    // The remote end's password travels with the record for the application;
    // it is never sent to the tunnel service nor logged.
    std::string remotePassword;
    std::string remoteAddress;     // host of the remote end; a NOTIFY replaces it
    uint16_t port = 0;             // port of the remote end; a NOTIFY replaces it
    int kind = kQuery;
    int svcRunning = -1;           // -1 unknown, 1 the service answered
    int connected = -1;            // -1 unknown, 0 down, 1 up

    // Takes the request fields of another record and keeps this record's
    // svcRunning and connected, which the engine maintains. (Plain copy and
    // assignment copy everything.)
    void AssignRequest(const TunnelInfo& request) {
        localBridgeName = request.localBridgeName;
        password = request.password;
        remoteBridgeName = request.remoteBridgeName;
        remotePassword = request.remotePassword;
        remoteAddress = request.remoteAddress;
        port = request.port;
        kind = request.kind;
    }
};
