// Linked into the asan build's test programs that start PortAudio (directly
// or in a program they run): full unwinding for leak reports and the
// suppressions of ALSA's plugin loading, for this process and, through
// LSAN_OPTIONS, for every program it starts. An LSAN_OPTIONS set by hand wins.
#include <cstdlib>

extern "C" const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0:suppressions=" TEVRA_LSAN_SUPPRESSIONS;
}

namespace {

struct ChildrenToo {
    ChildrenToo() { ::setenv("LSAN_OPTIONS", __lsan_default_options(), 0); }
} childrenToo;

}  // namespace
