#pragma once
// One input through every parser of ours that reads SIP text from outside:
// message copy-out, name-address and URI parsing, sipfrag status, host:port,
// URI parameters. Shared by the libFuzzer target and the replay test.
#include <cstddef>
#include <cstdint>

int SipParseFuzzOne(const uint8_t* data, size_t size);
