#pragma once
// The engine's events and questions towards the window. The engine calls
// these from the window's own thread (results of the window's calls) and from
// the SIP stack thread (line and call events); an implementation must accept
// both and must never make the calling thread wait for the window's thread.
#include <cstdint>

#include "app/core/PhoneErrors.h"

class ICallItem;
class CallItemWrap;
class IPhoneGuiEventHandler;
class IPhoneStatus;
struct TunnelInfo;

class IPhoneGui {
public:
    virtual ~IPhoneGui() = default;

    virtual void SetEventHandler(IPhoneGuiEventHandler* handler) = 0;
    // The item lives only during the call; the window copies what it needs.
    virtual void OnCallStateChanged(ICallItem* item) = 0;
    virtual void ResetLine(ICallItem* item) = 0;
    virtual void OnPhoneStatusChanged(IPhoneStatus* status) = 0;
    // code: a PhoneErrorCode.
    virtual void OnError(int code) = 0;
    virtual void SetSpareValue(int32_t value) = 0;
    // The first idle line 0-2, or -1 when none is free.
    virtual int GetFreeLine() = 0;
    // The line's presence subscription ended; the window may renew it. The result is not used.
    virtual bool OnSubscriptionFinished() = 0;
    virtual void SetMessageWaiting(int newMessages, int oldMessages) = 0;
    virtual bool IsMuted() = 0;
    virtual bool IsRecording() = 0;
    virtual int GetVolume() = 0;
    // The selected line 0-2, or -1.
    virtual int GetCurrentLine() = 0;
    virtual IPhoneStatus* GetPhoneStatus() = 0;
    // The window's exit: ends in the engine's Stop.
    virtual void Shutdown() = 0;
    virtual void stunCheckResult(const char* mappedAddress, int mappedPort, int attemptsLeft) = 0;
    // attemptsLeft of 0 or less: the window gives the login up.
    virtual void stunCheckFailed(const char* stunServer, int attemptsLeft) = 0;
    // The window copies what it needs; the record stays the caller's.
    virtual void OnTunnelInfo(const TunnelInfo* info) = 0;
    // Copies the window's item of that line into destination.
    virtual void GetCallItem(CallItemWrap& destination, int line) = 0;
};
