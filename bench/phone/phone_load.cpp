// Load on a logged-in phone engine: incoming INVITEs with distinct Call-IDs
// from sipp at a steady rate. Beyond the three lines every call must be
// refused at once; afterwards resident memory must be back near where it
// started, no RTP port pair may stay taken, and OPTIONS must still be
// answered. Prints its figures; runs Kamailio, the phone console driver and
// sipp on loopback.
//   bench_phone_load [CALLS [RATE [ROUNDS]]]
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ConsoleDriver.h"
#include "E2eFixture.h"
#include "SipTestPeers.h"
#include "tests/support/ProcessFigures.h"

namespace {

using testsupport::ResidentKb;

int SocketCount(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[256];
            const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0) ++count;
        }
        closedir(d);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 500;
    const std::string dir = siptest::MakeTempDir();
    siptest::ChildProcess kamailio;
    const int registrar = siptest::FreePort();
    if (!siptest::StartKamailio(kamailio, registrar, e2e::kPassword, dir)) {
        std::fprintf(stderr, "Kamailio did not start\n%s", kamailio.Log().c_str());
        return 1;
    }
    e2e::ConsoleDriver phone;
    phone.SetProgram(TEVRA_PHONE_CONSOLE_DRIVER);
    const int sipPort = siptest::FreePort();
    const int rtp = testsupport::FreeUdpPortRun(20);
    if (!phone.Start({"--sip-port", std::to_string(sipPort), "--rtp-ports",
                      std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--record-dir", dir},
                     dir + "/phone.err")) {
        std::fprintf(stderr, "driver did not start\n%s", phone.Transcript().c_str());
        return 1;
    }
    phone.Send("login 127.0.0.1 " + std::to_string(registrar) + " alice " + e2e::kPassword);
    if (!phone.WaitFor("status 4", 1, 20000)) {
        std::fprintf(stderr, "no registration\n%s", phone.Transcript().c_str());
        return 1;
    }
    const pid_t pid = phone.Pid();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssBefore = ResidentKb(pid);
    const int socketsBefore = SocketCount(pid);

    // The flood in rounds: memory that a later round does not add to is the
    // allocator's high-water mark, not a leak.
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
    int floodStatus = 0;
    double seconds = 0;
    for (int round = 1; round <= rounds; ++round) {
        siptest::ChildProcess flood;
        const std::string floodDir = dir + "/flood" + std::to_string(round);
        mkdir(floodDir.c_str(), 0700);
        const auto start = std::chrono::steady_clock::now();
        siptest::StartSippClient(flood, "../../bench/phone/invite_flood.xml", siptest::FreePort(), sipPort, floodDir,
                                 {"-s", "alice", "-m", std::to_string(calls), "-r", std::to_string(rate), "-l", "2000",
                                  "-timeout", "600s"});
        floodStatus = flood.Wait(calls / rate * 1000 + 120000);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Refused transactions linger for the SIP timers (Timer I: 5 s after the ACK).
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::printf("round=%d rss_kb=%ld\n", round, ResidentKb(pid));
    }
    const long rssAfter = ResidentKb(pid);
    const int socketsAfter = SocketCount(pid);

    siptest::ChildProcess ping;
    phone.Send("stats");
    auto stats = phone.WaitFor("stats", 1, 5000);
    const std::string pingDir = dir + "/ping";
    mkdir(pingDir.c_str(), 0700);
    siptest::StartSippClient(ping, "options_ping.xml", siptest::FreePort(), sipPort, pingDir, {"-m", "1"});
    const int pingStatus = ping.Wait(20000);

    std::printf("calls=%d rate=%d/s flood_seconds=%.1f sipp_status=%d\n", calls, rate, seconds, floodStatus);
    std::printf("rss_before_kb=%ld rss_after_kb=%ld growth_kb=%ld\n", rssBefore, rssAfter, rssAfter - rssBefore);
    std::printf("sockets_before=%d sockets_after=%d (the three ringing calls hold one RTP pair each)\n",
                socketsBefore, socketsAfter);
    std::printf("lines_ringing=%d options_answered=%s\n", phone.Count("call line"), pingStatus == 0 ? "yes" : "no");
    std::printf("engine %s\n", stats ? stats->c_str() : "stats missing");
    std::printf("sipp stats in %s\n", dir.c_str());
    phone.Quit();
    kamailio.Stop();
    return 0;
}
