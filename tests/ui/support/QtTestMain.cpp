// GoogleTest main for widget tests: one QApplication for the whole program,
// on the offscreen platform unless the caller chose another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/PrivateTestEnvironment.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: the hand-offs inside its own thread
// pool (large window images are converted there while a window is shown or
// grabbed) are invisible to it and came out as races between Qt's pooled
// threads. The C library calls Qt makes are not checked; every access made
// by our own code still is.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

int main(int argc, char** argv) {
    // Also gives Qt the private runtime folder it wants.
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
