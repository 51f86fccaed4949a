#pragma once
// The window's copy of the phone status. The model changes it under its own
// lock; the engine reads it through the pointer it was given from any thread,
// so each field is atomic.
#include <atomic>

#include "app/core/IPhoneStatus.h"

class PhoneStatus : public IPhoneStatus {
public:
    int32_t GetState() const override { return state_.load(); }
    bool IsRegistered() const override { return state_.load() == kPhoneRegistered; }
    bool IsOnline() const override { return available_.load(); }
    bool IsInQueues() const override { return inQueues_.load(); }
    void SetCode(int32_t code) override { code_.store(code); }
    int32_t GetCode() const override { return code_.load(); }

    void SetState(int32_t state) { state_.store(state); }
    void SetAvailable(bool available) { available_.store(available); }
    void SetInQueues(bool inQueues) { inQueues_.store(inQueues); }
    void CopyFrom(const IPhoneStatus& other) {
        state_.store(other.GetState());
        available_.store(other.IsOnline());
        inQueues_.store(other.IsInQueues());
        code_.store(other.GetCode());
    }

private:
    std::atomic<int32_t> state_{kPhoneNotConnected};
    std::atomic<bool> available_{true};
    std::atomic<bool> inQueues_{false};
    std::atomic<int32_t> code_{0};
};

// A status handed around by value (the model's own status shown again).
class PhoneStatusValue : public IPhoneStatus {
public:
    PhoneStatusValue() = default;
    explicit PhoneStatusValue(const IPhoneStatus& s)
        : state(s.GetState()), available(s.IsOnline()), inQueues(s.IsInQueues()), code(s.GetCode()) {}
    int32_t GetState() const override { return state; }
    bool IsRegistered() const override { return state == kPhoneRegistered; }
    bool IsOnline() const override { return available; }
    bool IsInQueues() const override { return inQueues; }
    void SetCode(int32_t value) override { code = value; }
    int32_t GetCode() const override { return code; }

    int32_t state = kPhoneNotConnected;
    bool available = true;
    bool inQueues = false;
    int32_t code = 0;
};
