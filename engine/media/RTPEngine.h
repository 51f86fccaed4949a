#pragma once
// Starts and stops the process-wide media machinery: the RTP and RTCP reader
// threads, the media timer thread, and the port pool's range.
namespace RTPEngine {
bool Start();
bool Stop();
}  // namespace RTPEngine
