#pragma once
// The signals that stop the service are never handled asynchronously: they
// are blocked in every thread and taken by the main thread with sigwait, so
// what follows a stop request (logging, shutting down) runs in ordinary code.
namespace tunnel {

// Blocks SIGINT, SIGTERM and SIGABRT for the calling thread and every thread
// it starts afterwards. Call first thing in main.
void BlockStopSignals();
// Waits without limit for one of them; returns its number.
int WaitForStopSignal();

}  // namespace tunnel
