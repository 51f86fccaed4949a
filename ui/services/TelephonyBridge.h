#pragma once
// The window's link to a telephony bridge through the signal/slot library:
// the bridge asks for calls through the slot "TevraTapiRequestSlot" (the
// number in "DestAddress"), and the window announces incoming calls with the
// signal "AnswerRequestSignal".
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sl/SignalSlot.h"

namespace tapi {

inline constexpr const char* kClientName = "DORededida";
inline constexpr const char* kRequestSlot = "TevraTapiRequestSlot";
inline constexpr const char* kAnswerSignal = "AnswerRequestSignal";

class BridgeLink {
public:
    // Receives the requested number ("" when the request names none) on the executor's thread.
    using CallRequest = std::function<void(const std::string& destAddress)>;

    // Connects for the profile's TAPI port; when connected registers the slot,
    // the signal and readiness, in that order. False: there is no bridge, and
    // nothing else is registered or reported. Slot calls reach onRequest
    // through the executor (the GUI thread's queue).
    bool Start(int32_t tapiPort, CallRequest onRequest, SL::Executor executor);
    // Emits the signal with "DevCallHandle" (a process-wide counter, 1 for the
    // first signal) and "IncommingAddress" = caller. Any thread.
    void EmitAnswerRequest(const std::string& caller);
    // Always safe, connected or not, once or more.
    void Shutdown();

private:
    static int32_t OnRequest(HSLPARAMLIST params, void* context);

    CallRequest onRequest_;
};

}  // namespace tapi
