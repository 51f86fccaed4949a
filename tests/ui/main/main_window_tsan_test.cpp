// ThreadSanitizer and Qt. Qt's libraries are not instrumented: a shown window
// is painted with fills split over Qt's own worker threads, synchronised with
// Qt's own futex-based locks that ThreadSanitizer cannot see, so the
// allocations and copies Qt makes there look like races. Only calls made from
// inside Qt are ignored; the window's and the model's code stays checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Core.so.6\n";
}
#endif
