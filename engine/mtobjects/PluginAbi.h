#pragma once
// The binary interface between the softphone and codec plug-ins (.so files).
//
// Plug-ins are compiled with g++ against our headers and follow the Itanium
// C++ ABI, so the contract is:
//  - MTObjects::MTReferencedTypeBase is laid out as a vtable pointer followed
//    by a 32-bit reference count (checked below);
//  - its vtable holds, in order, the complete-object destructor, the deleting
//    destructor and IsValidImpl; an interface deriving from it non-virtually
//    continues that table with its own virtual operations in declaration order;
//  - mto::MTReferencedTypeBase has the same layout; its vtable holds the two
//    destructor entries, then AddRef, Release, IsValid and IsValidImpl;
//  - the out-of-line members of the base live in libtevra_mtobjects_abi.so,
//    which both the program and the plug-in link against, so an object made
//    in a plug-in is counted and deleted by the same code as ours;
//  - entry points are extern "C" and resolved with dlsym;
//  - every plug-in defines, as exported data of its own, the version of this
//    contract it was built for:
//      extern "C" const uint32_t TevraPluginAbiVersion;
//    (TEVRA_PLUGIN_ABI_VERSION() below defines it). The program reads it
//    before it calls anything of the plug-in, and refuses a plug-in without
//    it (version 1 had none) or with another version, so a plug-in built for
//    another slot order is never called.
//
// Codec plug-ins (engine/codecs/IMSRTPCodec.h):
//  - a plug-in is a .so in the program's codec folder, <ProgramDataDir>/codecs
//    (found from the executable's path, never from the current directory);
//    a file that other users may write is refused;
//  - it links only libtevra_mtobjects_abi.so, which holds IMSRTPCodec's
//    out-of-line members and brings libtevra_sl.so, the parameter-list library
//    (platform/sl/ParamList.h) whose handle table it shares with the program;
//  - IMSRTPCodec's table continues the base's after IsValidImpl with, in order:
//    GetEncodedSize, GetDecodedSize, Encode, Decode, GetName, GetPayLoadID,
//    KnowsExactDecodedDataLength, MinPacketTime, MaxPacketTime, SampleRate,
//    getFmtp, SetParams, InitCodec; its fields follow the count word: alias id,
//    payload id, sample rate (32-bit each), then a 256-character fmtp buffer;
//  - entry points:
//      IMSRTPCodec* GetCodec();      a new codec with count 0; the program takes
//                                    the first reference and calls SetParams
//                                    with the format it wants;
//      int GetNumberOfFormats();     how many formats the plug-in offers;
//      HSLPARAMLIST GetFormatInfo(int index);
//                                    a new list made with SLCreateParamList and
//                                    filled with "c_name" (text, required),
//                                    "c_srate", "c_payload_id" (32-bit) and
//                                    optionally "c_fmtp" (text); the program
//                                    copies it and closes the handle;
//  - every listed format is registered under its name, so a plug-in with
//    several formats returns one codec class from GetCodec whose SetParams
//    override takes the name from the format's "c_name" before calling
//    IMSRTPCodec::SetParams;
//  - the library stays loaded while the factory keeps its loader, which is to
//    the end of the process for the program's factory.
// Changing any of this breaks every plug-in built before: bump the version.
#include <cstddef>
#include <cstdint>

#define TEVRA_EXPORT __attribute__((visibility("default")))

namespace MTObjects {
// 2: the destructor entries come first in both bases' tables (version 1
// had IsValidImpl, and mto's IsValid, before them).
constexpr uint32_t kPluginAbiVersion = 2;
constexpr const char* kPluginAbiVersionSymbol = "TevraPluginAbiVersion";
}

// In one source file of a plug-in, at namespace scope.
#define TEVRA_PLUGIN_ABI_VERSION() \
    extern "C" TEVRA_EXPORT const uint32_t TevraPluginAbiVersion = MTObjects::kPluginAbiVersion
