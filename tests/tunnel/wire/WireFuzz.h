#pragma once
// One input through every reader of ours that takes tunnel bytes from a
// peer: the frame reader (the input as a stream, in pieces), and the hello,
// "RTP0" and "Sip0" readers on each payload it yields and on the input
// itself. Aborts when a reader breaks one of its own promises. Shared by the
// libFuzzer target and the replay test.
#include <cstddef>
#include <cstdint>

int WireFuzzOne(const uint8_t* data, size_t size);
