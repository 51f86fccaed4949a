// What the softphone costs while it waits: TevraVoIPClient offscreen, once
// logged out (no automatic login) and once logged in at Kamailio over UDP,
// each idle for the given seconds after it settled. Printed per thread and
// for the whole process: wake-ups a second (sleeps it woke from) and CPU as
// a share of one core. A wake-up a second more or less is what this is for:
// each costs a laptop's battery.
//
//   bench_window_idle [seconds] [program]
//   (default 30 s, this build's TevraVoIPClient; "program" another build's)
//
// Like the tests, it runs in a network and folders of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ProcessCosts.h"
#include "tests/sip/SipTestPeers.h"
#include "tests/support/PrivateTestEnvironment.h"

namespace {

constexpr const char* kPassword = "bench-secret";

struct Phase {
    std::string title;
    bool logIn;
};

void WriteSettings(const std::string& configDir, bool logIn, int registrarPort) {
    std::filesystem::create_directories(configDir + "/tevra");
    std::ofstream(configDir + "/tevra/Phone.ini")
        << "[Global]\nautoLogin=" << (logIn ? 1 : 0) << "\nSoftPhoneMode=1\nfirstTime=0\nActiveProfile=0\n"
        << "[Connection0]\nProfileName=Office\nSIPServer=127.0.0.1\nSIPPortSrv=" << registrarPort
        << "\nSIPPortLocal=" << siptest::FreePort() << "\nAuthMode=1\nAuthAccount=alice\nAuthId=alice\nAuthPwd="
        << kPassword << "\nRTPPortFirst=42000\nRTPPortLast=42019\nSTUNServer=\nuseLocalIP=1\nUseBridge=0\n";
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::string program = argc > 2 ? argv[2] : TEVRA_CLIENT_PATH;
    const std::string dir = siptest::MakeTempDir();

    siptest::ChildProcess kamailio;
    const int registrarPort = siptest::FreePort();
    if (!siptest::StartKamailio(kamailio, registrarPort, kPassword, dir)) {
        std::fprintf(stderr, "Kamailio did not start\n%s\n", kamailio.Log().c_str());
        return 1;
    }
    std::printf("load before the run: %s\n", benchsupport::ReadFirstLine("/proc/loadavg").c_str());
    for (const Phase& phase : {Phase{"logged out", false}, Phase{"logged in over UDP", true}}) {
        const std::string home = dir + "/" + (phase.logIn ? "in" : "out");
        for (const char* sub : {"/config", "/state", "/runtime", "/home"}) std::filesystem::create_directories(home + sub);
        std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
        WriteSettings(home + "/config", phase.logIn, registrarPort);
        siptest::ChildProcess client;
        if (!client.Start({"env", "HOME=" + home + "/home", "XDG_RUNTIME_DIR=" + home + "/runtime",
                           "XDG_CONFIG_HOME=" + home + "/config", "XDG_STATE_HOME=" + home + "/state",
                           "QT_QPA_PLATFORM=offscreen", program},
                          home + "/client.out")) {
            std::fprintf(stderr, "the softphone did not start\n");
            return 1;
        }
        // Start-up, the login and its first answers are over by then, and
        // the text cursor's blinking after the last input (10 s).
        std::this_thread::sleep_for(std::chrono::seconds(12));
        // env execs the program: the child's pid is the softphone's.
        const auto begin = benchsupport::SampleProcess(client.Pid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const auto costs = benchsupport::CostsBetween(begin, benchsupport::SampleProcess(client.Pid()));
        std::printf("%s, %.1f s\n", phase.title.c_str(), costs.seconds);
        std::printf("  %-16s %12s %10s\n", "thread", "wake-ups/s", "CPU %");
        for (const auto& [tid, t] : costs.threads)
            if (t.wakeUpsPerSecond > 0 || t.cpuPercent > 0)
                std::printf("  %-16s %12.2f %10.4f\n", t.name.c_str(), t.wakeUpsPerSecond, t.cpuPercent);
        std::printf("  whole process: %.2f wake-ups/s, %.4f %% of a core (%zu threads)\n", costs.WakeUps(), costs.Cpu(),
                    costs.threads.size());
        if (!client.Running()) std::printf("  (the softphone had ended: %s)\n", client.Log().c_str());
        client.Stop();
    }
    kamailio.Stop();
    std::printf("load after the run: %s\n", benchsupport::ReadFirstLine("/proc/loadavg").c_str());
    return 0;
}
