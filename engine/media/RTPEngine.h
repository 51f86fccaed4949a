#pragma once
// Starts and stops the process-wide media machinery: the RTP and RTCP reader
// threads, the media timer thread, and the port pool's range.
namespace RTPEngine {
bool Start();
// Stops the threads, then closes the media of every call still registered.
bool Stop();
}  // namespace RTPEngine
