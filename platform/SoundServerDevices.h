#pragma once
// The sinks and sources of the desktop's sound server (PulseAudio, or
// PipeWire's PulseAudio service), which ALSA's "pulse" device reaches one by
// one as "pulse:DEVICE=<name>". PortAudio itself sees only the server as a
// whole ("default", "pulse"). An empty list when no server answers.
#include <optional>
#include <string>
#include <vector>

#include "platform/SoundDevice.h"

namespace platform {

struct SoundServerDevice {
    std::string name;         // the server's name of the sink or source
    std::string description;  // what a person reads
};

// Playback: the sinks; capture: the sources, without the monitors of sinks.
// Waits at most about a second for the server.
std::vector<SoundServerDevice> ListSoundServerDevices(SoundDirection direction);
// The same, or nothing when no server answered in time (as against a
// server that has no such device).
std::optional<std::vector<SoundServerDevice>> AskSoundServerDevices(SoundDirection direction);

}  // namespace platform
