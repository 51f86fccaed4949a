// GoogleTest main for every test program but the widget ones (those have
// their own with a QApplication): the program's private network and folders
// first, then the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/PrivateTestEnvironment.h"

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
