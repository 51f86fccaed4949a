#pragma once
// The phone's registration status as the window reads it.
#include <cstdint>

// States of IPhoneStatus::GetState.
enum PhoneStatusState : int32_t {
    kPhoneNotConnected = 0,
    kPhoneDiscovering = 1,         // a STUN check runs before the registration
    kPhoneConnecting = 2,          // the registration was sent
    kPhoneNotConnectedReason = 3,  // unregistered; GetCode gives the reason
    kPhoneRegistered = 4,
    kPhonePresenceOnly = 5,
};

class IPhoneStatus {
public:
    virtual ~IPhoneStatus() = default;
    virtual int32_t GetState() const = 0;
    virtual bool IsRegistered() const = 0;
    virtual bool IsOnline() const = 0;
    virtual bool IsInQueues() const = 0;
    virtual void SetCode(int32_t code) = 0;
    virtual int32_t GetCode() const = 0;
};
