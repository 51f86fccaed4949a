#pragma once
// Sound files of the driver: the microphone input and the speaker recording,
// 8 kHz 16-bit mono in memory.
#include <cstdint>
#include <string>
#include <vector>

namespace console {

// Reads any file libsndfile knows, mixes it to mono and converts it to
// 8 kHz. False with a message on failure or an empty file.
bool ReadSoundFile(const std::string& path, std::vector<int16_t>& samples, std::string& error);
// Writes 8 kHz 16-bit mono WAV.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, std::string& error);

}  // namespace console
