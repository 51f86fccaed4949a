// Linked into the tsan build's test programs that start PortAudio (directly
// or in a program they run): the suppressions of libpulse's own threads, for
// this process and, through TSAN_OPTIONS, for every program it starts. A
// TSAN_OPTIONS set by hand wins.
#include <cstdlib>

extern "C" const char* __tsan_default_options() { return "suppressions=" TEVRA_TSAN_SUPPRESSIONS; }

namespace {

struct ChildrenToo {
    ChildrenToo() { ::setenv("TSAN_OPTIONS", __tsan_default_options(), 0); }
} childrenToo;

}  // namespace
