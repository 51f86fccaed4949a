#pragma once
// A read-only view of the call on one line, handed to the window with every
// call event. The texts point into the item and live as long as it does; the
// window copies what it keeps.
#include <array>
#include <cstddef>

// Call states as the window shows them (ICallItem::GetState).
enum WindowCallState : int {
    kWindowCallNone = 0,          // no defined state; also every failed call
    kWindowCallOnHook = 1,        // idle line; the window's own value
    kWindowCallDialling = 2,      // the window's own value while a number is typed
    kWindowCallRingingOut = 3,
    kWindowCallRingingIn = 4,
    kWindowCallConnected = 5,
    kWindowCallOnHold = 6,
    kWindowCallHeldByOther = 7,
    kWindowCallEnded = 8,         // by the other party, or this side's cancel completed
    kWindowCallEndedLocally = 9,  // ended from this side, or transferred
};

// The state's name for logs and transcripts ("RingingIn"); "Unknown" for a
// number outside the enum.
inline const char* StateName(WindowCallState state) {
    static constexpr std::array<const char*, kWindowCallEndedLocally + 1> kNames{
        "None",      "OnHook", "Dialling",    "RingingOut", "RingingIn",
        "Connected", "OnHold", "HeldByOther", "Ended",      "EndedLocally",
    };
    const int n = static_cast<int>(state);
    return n >= 0 && n < static_cast<int>(kNames.size()) ? kNames[static_cast<std::size_t>(n)] : "Unknown";
}

class ICallItem {
public:
    virtual ~ICallItem() = default;
    virtual bool IsIncoming() const = 0;
    virtual const char* GetLineName() const = 0;    // the line's display name
    virtual const char* GetLineUser() const = 0;    // the line's user
    virtual const char* GetRemoteName() const = 0;  // the other party's display name
    virtual const char* GetRemoteUser() const = 0;  // the other party's user: the number
    virtual int GetState() const = 0;               // a WindowCallState
    virtual int GetLine() const = 0;                // 0-2, or -1
    // A call in that is being answered without the user (its INVITE asked
    // for it): it shows on its line, but nothing rings for it.
    virtual bool IsAutoAnswer() const { return false; }
};
