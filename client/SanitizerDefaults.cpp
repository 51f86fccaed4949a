// ThreadSanitizer and Qt. Qt's libraries are not instrumented: the window is
// painted with work split over Qt's own pool threads, synchronised by Qt's
// futex-based locks that ThreadSanitizer cannot see, so the copies and
// allocations Qt makes there look like races. Calls made from inside Qt are
// ignored; the program's own code stays checked. Only the ThreadSanitizer
// build of the program has these defaults; TSAN_OPTIONS still overrides them.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Core.so.6\n";
}
#endif
