#pragma once
// The text of each IPhoneGui::OnError code: the language-file key and the
// English text used when the key is missing.

// Codes of IPhoneGui::OnError.
enum PhoneErrorCode : int {
    kPhoneErrInvalidExtension = 1,
    kPhoneErrLoginFailedPin = 2,
    kPhoneErrServerUnreachable = 3,
    kPhoneErrNotFound = 4,
    kPhoneErrBusy = 5,
    kPhoneErrNoAnswer = 6,
    kPhoneErrForbidden = 7,
    kPhoneErrUnsupportedMedia = 8,
    kPhoneErrNotAvailable = 9,
    kPhoneErrNotImplemented = 10,
    kPhoneErrTerminated = 11,
    kPhoneErrServerFailure = 12,
    kPhoneErrStun = 13,
    kPhoneErrAuthFailed = 14,
    // The engine did not start (its SIP or RTP ports taken): nothing can log in.
    kPhoneErrNotStarted = 15,
    // Neither the chosen nor the default microphone or speaker is there (no
    // sound server, no card): calls are still made, without sound.
    kPhoneErrNoSound = 16,
    // A microphone or speaker went away during a call: the call goes on
    // with the system's default device.
    kPhoneErrSoundDeviceGone = 17,
    // A call could not be placed, or a call coming in not answered: no RTP port pair
    // of the phone's range could be opened for it (another program holds
    // them, or the STUN mapping failed).
    kPhoneErrNoMediaPort = 18,
};

struct PhoneErrorText {
    const char* key;
    const char* english;
};

// Codes 1-18; null for any other code.
const PhoneErrorText* FindPhoneErrorText(int code);

// Whether the busy tone follows the code's text: it does for a call refused
// or ended (and for codes it does not know), not for notices about the
// phone's own start and sound devices, which a live call goes on through.
bool PhoneErrorPlaysBusy(int code);
