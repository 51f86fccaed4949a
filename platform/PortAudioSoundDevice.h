#pragma once
// The sound cards of the machine, through PortAudio in callback mode. A
// machine without cards is an ordinary case: the lists are empty and
// OpenDevice answers null.
#include <memory>

#include "platform/SoundDevice.h"

namespace platform {

// The process-wide PortAudio backend, initialised on first use and shut down
// when the last device and caller let go. Null when PortAudio cannot start.
// ALSA's and JACK's own error chatter is silenced before PortAudio starts.
std::shared_ptr<SoundSystem> PortAudioSoundSystem();

}  // namespace platform
