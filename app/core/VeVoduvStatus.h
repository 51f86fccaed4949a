#pragma once
// The engine's phone status. The engine changes it on the SIP stack thread
// while the window reads it on its own, so every field is atomic. The away
// flag is never set by the engine: the phone always reads as online.
#include <atomic>

#include "app/core/IPhoneStatus.h"

class VeVoduvStatus : public IPhoneStatus {
public:
    int32_t GetState() const override { return state_.load(); }
    bool IsRegistered() const override { return state_.load() == kPhoneRegistered; }
    bool IsOnline() const override { return !away_.load(); }
    bool IsInQueues() const override { return false; }
    void SetCode(int32_t code) override { code_.store(code); }
    int32_t GetCode() const override { return code_.load(); }

    void SetState(int32_t state) { state_.store(state); }

private:
    std::atomic<int32_t> state_{kPhoneNotConnected};
    std::atomic<bool> away_{false};
    std::atomic<int32_t> code_{0};
};
