/*
 * Maps each OnError code to its language key and English fallback by its position in one fixed
 * table, and decides which codes are followed by the busy tone.
 */
#include "app/core/PhoneErrors.h"

#include <array>
#include <cstddef>

namespace {

// Row i holds the text of code i + 1, so adding, removing or reordering rows shifts the text of
// every later code, and the array size must equal the highest code.
constexpr std::array<PhoneErrorText, 18> kTexts{{
    {"main.dsp.err.invalidext", "Invalid Extension"},
    {"main.dsp.err.lfpin", "Login failed: Invalid Pin"},
    {"main.dsp.err.unr", "Server unreachable"},
    {"main.dsp.err.nfound", "Destination not found"},
    {"main.dsp.err.busy", "Destination is busy"},
    {"main.dsp.err.na", "No Answer"},
    {"main.dsp.err.fbd", "Forbidden"},
    {"main.dsp.err.umedia", "Unsupported Media"},
    {"main.dsp.err.nav", "Not Available"},
    {"main.dsp.err.nimp", "Not implemented"},
    {"main.dsp.err.term", "Terminated"},
    {"main.dsp.err.sfail", "Server Failure"},
    {"main.dsp.err.stun", "Stun Server Error: Port is not resolved"},
    {"main.dsp.err.authfail", "Authentication failed"},
    {"main.dsp.err.nostart", "Phone did not start: SIP or RTP port in use?"},
    {"main.dsp.err.nosound", "No sound device: calls have no sound"},
    {"main.dsp.err.devgone", "Sound device gone: using the default"},
    {"main.dsp.err.noport", "Call failed: no RTP port could be opened"},
}};

}  // namespace

const PhoneErrorText* FindPhoneErrorText(int code) {
    // Code 18 gives index 17, the last row; 0, negative codes and 19 or more give null instead of
    // reading past the table.
    if (code < 1 || code > static_cast<int>(kTexts.size())) return nullptr;
    return &kTexts[static_cast<std::size_t>(code - 1)];
}

bool PhoneErrorPlaysBusy(int code) {
    // Only these three notices skip the busy tone; every other value, including unknown ones such
    // as 0 or 99, plays it.
    return code != kPhoneErrNotStarted && code != kPhoneErrNoSound && code != kPhoneErrSoundDeviceGone;
}
