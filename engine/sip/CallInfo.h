#pragma once
// Who talks to whom in one call; copied by value.
#include <array>
#include <cstddef>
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

// The state's name for logs and transcripts ("Connected"); "Unknown" for a
// number outside the enum, so a stray value still prints as something.
inline const char* StateName(CallState state) {
    static constexpr std::array<const char*, CallStateFailedServerError + 1> kNames{
        "None",
        "Incoming",
        "Outgoing",
        "Connected",
        "RemoteHold",
        "LocalHold",
        "UnholdPending",
        "HoldPending",
        "Ended",
        "EndedLocally",
        "Transferred",
        "FailedNotFound",
        "FailedBusy",
        "FailedTimeout",
        "FailedForbidden",
        "FailedMediaType",
        "FailedUnavailable",
        "FailedNotAcceptable",
        "FailedCancelled",
        "FailedServerError",
    };
    const int n = static_cast<int>(state);
    return n >= 0 && n < static_cast<int>(kNames.size()) ? kNames[static_cast<std::size_t>(n)] : "Unknown";
}
