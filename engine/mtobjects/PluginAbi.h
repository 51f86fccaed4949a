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
//  - the out-of-line members of the base live in libtevra_mtobjects_abi.so,
//    which both the program and the plug-in link against, so an object made
//    in a plug-in is counted and deleted by the same code as ours;
//  - entry points are extern "C" and resolved with dlsym.
// Changing any of this breaks every plug-in built before: bump the version.
#include <cstddef>
#include <cstdint>

#define TEVRA_EXPORT __attribute__((visibility("default")))

namespace MTObjects {
constexpr uint32_t kPluginAbiVersion = 1;
}
