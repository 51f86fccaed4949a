#pragma once
// How our streams go through ALSA's PulseAudio plugin, the way PortAudio
// reaches the sound server. Two of the plugin's habits cost a call far more
// than the moment that set them off:
//   - Its client thread ("threaded-ml", inside the sound server's library)
//     carries every block to the server and wakes the stream's thread; it
//     runs at normal priority, so on a busy machine it waits behind the
//     others' work while the server's buffer drains, even when the stream's
//     own thread is real-time.
//   - Once the server's buffer ran dry it reports an xrun; PortAudio then
//     prepares the device again, and the plugin throws its server stream
//     away and makes a new one. A sink that meanwhile has no stream asking
//     for a short latency renders its next seconds at once, without us:
//     a dry block of tens of milliseconds became a hole of 2 s.
// All of it is called on the thread that makes PortAudio's calls.
#include <string>

namespace platform {

// The ALSA device to open for playback instead of `alsaName` (a name such
// as "default", "pulse" or "pulse:DEVICE=spk"): the same sink through the
// plugin with its underrun report off, so the server stream survives a dry
// moment and plays on once data comes (the dry moment costs its own length).
// Empty when `alsaName` is not the plain PulseAudio plugin (another plugin,
// a card, a definition with options of its own): it is then opened as it is.
std::string PlaybackKeepingServerStream(const std::string& alsaName);

// Raises the sound server library's client threads of this process to the
// real-time priority our sound threads have, where the system grants it;
// the number raised.
int RaiseSoundServerClientThreads();

}  // namespace platform
