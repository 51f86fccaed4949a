#pragma once
// Who talks to whom in one call; copied by value.
#include <string>

struct CallInfo {
    std::string lineDisplayName;
    std::string lineUser;
    std::string remoteDisplayName;
    std::string remoteUser;
    std::string toDisplayName;
    std::string toUser;
    std::string referredByUser;
    bool incoming = false;
    bool autoAnswer = false;
};

// A call's state number, read by the phone engine.
enum CallState : int {
    CallStateNone = 0,
    CallStateIncoming = 1,
    CallStateOutgoing = 2,
    CallStateConnected = 3,
    CallStateRemoteHold = 4,
    CallStateLocalHold = 5,
    CallStateUnholdPending = 6,
    CallStateHoldPending = 7,
    CallStateEnded = 8,
    CallStateEndedLocally = 9,
    CallStateTransferred = 10,
    CallStateFailedNotFound = 11,
    CallStateFailedBusy = 12,
    CallStateFailedTimeout = 13,
    CallStateFailedForbidden = 14,
    CallStateFailedMediaType = 15,
    CallStateFailedUnavailable = 16,
    CallStateFailedNotAcceptable = 17,
    CallStateFailedCancelled = 18,
    CallStateFailedServerError = 19,
};
