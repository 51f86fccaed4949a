#pragma once
// Handles of the signal/slot library. Every object the library hands out
// (parameter lists now; connections, slots and signals once the inter-process
// side exists) is named by an opaque handle from one process-wide table and
// given back with SLCloseHandle, whatever its kind.
#include <cstdint>

#define SL_EXPORT __attribute__((visibility("default")))

// Opaque handle types; the pointers are table keys, never dereferenced.
struct _tag_HSLHANDLE;
struct _tag_HSLPARAMLIST;
using SL_HANDLE = _tag_HSLHANDLE*;
using HSLPARAMLIST = _tag_HSLPARAMLIST*;

// No object has this handle; every operation refuses it.
#define INVALID_SL_HANDLE nullptr

// Results of the library's calls.
enum SLResult : int32_t {
    SL_OK = 0,
    SL_INVALID_HANDLE = -1,
    SL_INVALID_ARGUMENT = -2,
    SL_WRONG_KIND = -3,
    SL_NO_BRIDGE = -4,        // no telephony bridge listens, or its socket is not trusted
    SL_NOT_CONNECTED = -5,    // SLInitialize has not succeeded, or the bridge went away
    SL_NOT_REGISTERED = -6,   // a signal emitted before it was registered
    SL_ALREADY_INITIALIZED = -7,
    SL_IO_ERROR = -8,
};

extern "C" {
// Gives back any handle of the library. Closing a handle twice, or one that
// was never given out, returns SL_INVALID_HANDLE and changes nothing.
SL_EXPORT int32_t SLCloseHandle(const void* handle);
}
