/*
 * Converts a volume in hundredths of a decibel to linear gain; -2000 gives 0.1.
 */
#include "engine/media/SoundRing.h"

#include <cmath>

namespace media {

float GainOfVolume(int volume) {
    volume = ClampVolume(volume);
    if (volume <= -10000) return 0.0f;
    return static_cast<float>(std::pow(10.0, volume / 2000.0));
}

}  // namespace media
