/*
 * Connects to the telephony bridge, turns slot calls into CallRequest calls, and emits answer
 * signals whose handles come from one process-wide counter.
 */
#include "ui/services/TelephonyBridge.h"

#include <atomic>

#include "platform/Log.h"
#include "platform/sl/ParamList.h"

namespace tapi {
namespace {

std::atomic<int32_t> signalCounter{1};

}  // namespace

bool BridgeLink::Start(int32_t tapiPort, CallRequest onRequest, SL::Executor executor) {
    // onRequest_ is stored before the slot is registered, so the first slot call finds it. The
    // diagnostic sink and the executor are set before SLInitialize.
    onRequest_ = std::move(onRequest);
    SL::SetDiagnosticSink([](const std::string& text) { platform::Log(1, "%s\n", text.c_str()); });
    SL::SetCallbackExecutor(std::move(executor));
    if (SLInitialize(kClientName, tapiPort, 0) != SL_OK) return false;
    SLRegisterSlot(kRequestSlot, &BridgeLink::OnRequest, this);
    SLRegisterSignal(kAnswerSignal);
    SLConnectionReady();
    return true;
}

void BridgeLink::EmitAnswerRequest(const std::string& caller) {
    // One step, so two answers emitted at once never carry the same handle.
    const int32_t handle = signalCounter.fetch_add(1);
    HSLPARAMLIST list = SLCreateParamList();
    SLSetInt32Value(list, "DevCallHandle", handle);
    SLSetStringValue(list, "IncommingAddress", caller.c_str());
    SLEmit(kAnswerSignal, list, 0, 0);
    SLCloseHandle(list);
}

void BridgeLink::Shutdown() { SLShutdown(0); }

int32_t BridgeLink::OnRequest(HSLPARAMLIST params, void* context) {
    auto* self = static_cast<BridgeLink*>(context);
    SL::ParamListHolder list(params);
    const char* destination = list.GetString("DestAddress");
    // A request without "DestAddress" reaches onRequest_ as an empty number.
    if (self->onRequest_) self->onRequest_(destination ? destination : "");
    return 0;
}

}  // namespace tapi
