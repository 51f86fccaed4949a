// The service with what it keeps over a restart in its state folder: a large
// saved table of contacts holds up neither its start nor its stop, and a
// state folder it cannot use leaves it running with a log on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "BridgeService.h"
#include "SipTestPeers.h"

using ::testing::HasSubstr;
using tunneltest::BridgeService;
using Clock = std::chrono::steady_clock;

namespace {

// A home folder for one service, removed with everything in it.
class Home {
public:
    Home() : path_(siptest::MakeTempDir()) {}
    ~Home() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool WaitForText(const std::function<std::string()>& text, const std::string& needle) {
    const auto end = Clock::now() + std::chrono::milliseconds(tunneltest::kProcessDeadlineMs);
    while (Clock::now() < end) {
        if (text().find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// 120,000 saved contacts (a file still under the size the service reads):
// asked to stop while it takes them in, the service ends within seconds. A
// sanitizer's unoptimised build, some twenty times slower at each line, gets
// an eighth of the table.
TEST(KeptState, AServiceWithALargeSavedTableStopsPromptly) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int kLines = 15000;
#else
    constexpr int kLines = 120000;
#endif
    Home home;
    BridgeService far;
    far.home = home.path();
    far.listenPort = siptest::FreePort();
    far.sipPort = siptest::FreePort();
    far.tunnelAddress = "0.0.0.0";
    far.logLevel = 2;
    const std::string state = home.File("state/tevra");
    std::filesystem::create_directories(state);
    tunneltest::WriteSavedContacts(state, far.listenPort, kLines);
    ASSERT_TRUE(far.Start());
    ASSERT_TRUE(far.WaitForLog("STARTING TUNNEL")) << far.process->Stderr();
    const auto asked = Clock::now();
    far.process->Signal(SIGTERM);
    const int status = far.process->Wait(8000);
    std::printf("stopped %lld ms after SIGTERM\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));
    EXPECT_EQ(status, 0) << "not stopped within 8 s of SIGTERM\n" << far.Log();
}

// The state folder is a file: no log file can be made and nothing kept, yet
// the service starts, says so on standard error (the journal) and stops as
// asked.
TEST(KeptState, AStateFolderTheServiceCannotUseIsToldOnStandardError) {
    Home home;
    BridgeService far;
    far.home = home.path();
    far.listenPort = siptest::FreePort();
    far.sipPort = siptest::FreePort();
    far.tunnelAddress = "0.0.0.0";
    std::filesystem::create_directories(home.File("state"));
    std::ofstream(home.File("state/tevra")) << "a file where the state folder should be";
    ASSERT_TRUE(far.Start());
    auto errors = [&] { return far.process->Stderr(); };
    EXPECT_TRUE(WaitForText(errors, "Tunnel is now listening for incoming TCP connections")) << errors();
    EXPECT_THAT(errors(), HasSubstr("cannot create the log folder " + home.File("state/tevra")));
    EXPECT_THAT(errors(), HasSubstr("The state folder " + home.File("state/tevra") + " cannot be made"));
    EXPECT_EQ(far.Stop(), 0) << errors();
}
