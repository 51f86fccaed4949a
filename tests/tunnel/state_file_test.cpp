#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "SipTestPeers.h"
#include "tunnel/bridge/StateFile.h"

using namespace tunnel;

// Written whole over the last version, read back; a copy left by a write
// that was cut short goes, and what is no small regular file is refused
// with a reason rather than read.
TEST(StateFile, IsWrittenWholeAndReadOnlyWhenItIsASmallRegularFile) {
    const std::string dir = siptest::MakeTempDir();
    const std::string path = dir + "/kept";
    std::string why;
    EXPECT_FALSE(ReadStateFile(path, 100, why));
    EXPECT_EQ(why, "");  // no file yet: nothing to say

    ASSERT_TRUE(WriteStateFile(path, "first\n", &why)) << why;
    ASSERT_TRUE(WriteStateFile(path, "second\n", &why)) << why;
    EXPECT_EQ(ReadStateFile(path, 100, why).value_or("?"), "second\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    std::ofstream(path + ".new") << "half a write";  // the service was killed while writing
    EXPECT_EQ(ReadStateFile(path, 100, why).value_or("?"), "second\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    struct Case {
        const char* name;
        std::string path;
    };
    std::ofstream(dir + "/large") << std::string(101, 'x');
    std::filesystem::create_directory(dir + "/folder");
    std::filesystem::create_symlink(path, dir + "/link");
    ::mkfifo((dir + "/fifo").c_str(), 0600);
    for (const Case& c : {Case{"larger than allowed", dir + "/large"}, Case{"a folder", dir + "/folder"},
                          Case{"a symbolic link", dir + "/link"}, Case{"a pipe", dir + "/fifo"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReadStateFile(c.path, 100, why));
        EXPECT_NE(why, "");
    }
    // A folder that cannot take the file: the old one stays, and why is told.
    ::chmod(dir.c_str(), 0500);
    if (::geteuid() != 0) {
        EXPECT_FALSE(WriteStateFile(path, "third\n", &why));
        EXPECT_NE(why, "");
        EXPECT_EQ(ReadStateFile(path, 100, why).value_or("?"), "second\n");
    }
    ::chmod(dir.c_str(), 0700);
    EXPECT_FALSE(WriteStateFile(dir + "/missing/kept", "x", &why));
    EXPECT_NE(why, "");
    std::filesystem::remove_all(dir);
}

TEST(StateFile, NamesOfBridgesAreSafeFileNames) {
    EXPECT_EQ(BridgeStateFileName(6090, "TevraVoipClient", "instance"), "bridge-6090-TevraVoipClient.instance");
    EXPECT_EQ(BridgeStateFileName(7000, "../a b/c", "contacts"), "bridge-7000-%2E%2E%2Fa%20b%2Fc.contacts");
}
