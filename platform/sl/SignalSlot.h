#pragma once
// Signals and slots between this program and a telephony bridge running as
// the same user. The bridge listens on a local socket in the per-user runtime
// folder, "sl-<port>.sock" ($XDG_RUNTIME_DIR/tevra, or /tmp/tevra-<uid>); the
// program connects once, registers the slots the bridge may call and the
// signals it will emit, and says when it is ready. Only a socket owned by
// this user and closed to everybody else, whose peer runs as this user, is
// used.
//
// Slot calls arrive on the library's reader thread and are handed to the
// executor set with SL::SetCallbackExecutor (a program passes its GUI
// thread's queue); without one they run on the reader thread. A call queued
// before SLShutdown and run after it is dropped.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sl/ParamList.h"
#include "platform/sl/SLHandle.h"

extern "C" {
// The slot's parameters are valid during the call only. Returns 0.
typedef int32_t (*SLSlotCallback)(HSLPARAMLIST params, void* context);

// Connects to the bridge listening for port; SL_OK when connected. flags: 0.
SL_EXPORT int32_t SLInitialize(const char* clientName, int32_t port, int32_t flags);
SL_EXPORT int32_t SLRegisterSlot(const char* slotName, SLSlotCallback callback, void* context);
SL_EXPORT int32_t SLRegisterSignal(const char* signalName);
SL_EXPORT int32_t SLConnectionReady();
// Sends the list's values with the signal; the list stays the caller's.
SL_EXPORT int32_t SLEmit(const char* signalName, HSLPARAMLIST params, int32_t arg1, int32_t arg2);
// Closes the connection and ends the reader thread; safe without a connection
// and more than once. flags: 0.
SL_EXPORT int32_t SLShutdown(int32_t flags);
}

namespace SL {

using Job = std::function<void()>;
using Executor = std::function<void(Job)>;

// Set before SLInitialize; later connections use it.
SL_EXPORT void SetCallbackExecutor(Executor executor);
// Where the library's own diagnostics go (a refused socket, a broken frame,
// the bridge going away); dropped when unset.
SL_EXPORT void SetDiagnosticSink(std::function<void(const std::string&)> sink);
// The socket path the bridge of that port listens on.
SL_EXPORT std::string BridgeSocketPath(int32_t port);

}  // namespace SL
