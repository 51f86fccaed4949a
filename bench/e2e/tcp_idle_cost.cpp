// What idle TCP connections cost a driver: the call-engine driver (or the
// phone-engine driver) of one or two builds, idle with no connection (as a
// phone on UDP), with one connection that brought a request and went quiet
// (a phone on TCP), and with many that each sent a keep-alive and went
// quiet. For each, the whole process's CPU as a share of one core and its
// wake-ups per second (voluntary context switches, every thread), read from
// /proc over the same seconds for every build.
//
//   bench_tcp_idle_cost [seconds] [connections] [other build's bin folder]
//   e.g. bench_tcp_idle_cost 60 10000 /work/main/build/default/bin
//
// Connections are opened from the bench's own process: raise its descriptor
// limit (ulimit -n) above the count first. Run as root it takes a network of
// its own, as the tests do.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/e2e/ConsoleDriver.h"
#include "../../tests/sip/SipTestPeers.h"
#include "bench/support/ProcessCosts.h"
#include "tests/support/FreeUdpPorts.h"
#include "tests/support/PrivateTestEnvironment.h"
#include "tests/tunnel/LoopbackSockets.h"

namespace {

void Send(int fd, const std::string& text) {
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) std::perror("send");
}

// One driver in one state over the seconds; prints and returns nothing. The
// phone-engine driver (`phone`) takes its account at login, not on its command line.
void Measure(const std::string& build, const std::string& program, bool phone, const std::string& state,
             int connections, bool request, int seconds) {
    e2e::ConsoleDriver driver;
    driver.SetProgram(program);
    const int sipPort = siptest::FreePort();
    const int rtp = testsupport::FreeUdpPortRun(20);
    std::vector<std::string> options{"--sip-port", std::to_string(sipPort), "--rtp-ports",
                                     std::to_string(rtp) + "-" + std::to_string(rtp + 19)};
    if (!phone) options.insert(options.end(), {"--user", "bench", "--domain", "127.0.0.1:9"});
    if (!driver.Start(options, "/dev/null")) {
        std::printf("%-8s %-34s did not start\n", build.c_str(), state.c_str());
        return;
    }
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(sipPort));
        if (fd < 0) break;
        if (request) {
            const std::string target = "127.0.0.1:" + std::to_string(sipPort);
            Send(fd, "OPTIONS sip:" + target + " SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-idle" +
                         std::to_string(i) + "\r\nMax-Forwards: 70\r\nTo: <sip:" + target +
                         ">\r\nFrom: <sip:b@127.0.0.1>;tag=b\r\nCall-ID: idle-" + std::to_string(i) +
                         "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
        } else {
            Send(fd, "\r\n\r\n");
        }
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const benchsupport::ProcessSample begin = benchsupport::SampleProcess(driver.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const benchsupport::ProcessCosts costs =
        benchsupport::CostsBetween(begin, benchsupport::SampleProcess(driver.Pid()));
    std::printf("%-8s %-34s %6zu open  CPU %7.3f %% of a core  %7.2f wake-ups/s\n", build.c_str(), state.c_str(),
                fds.size(), costs.Cpu(), costs.WakeUps());
    std::fflush(stdout);
    for (int fd : fds) ::close(fd);
    driver.Quit();
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int many = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    const std::string other = argc > 3 ? argv[3] : "";
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(many) + 64)
        std::printf("(descriptor limit %llu: fewer than %d connections will open)\n",
                    static_cast<unsigned long long>(limit.rlim_cur), many);
    struct Build {
        std::string name, console, phone;
    };
    std::vector<Build> builds{{"this", TEVRA_CONSOLE_DRIVER, TEVRA_PHONE_CONSOLE_DRIVER}};
    if (!other.empty()) builds.push_back({"other", other + "/tevra_console", other + "/tevra_phone_console"});
    std::printf("idle %d s per row\n", seconds);
    for (const Build& b : builds)
        Measure(b.name, b.console, false, "engine driver, no TCP (UDP idle)", 0, false, seconds);
    for (const Build& b : builds)
        Measure(b.name, b.console, false, "engine driver, one quiet TCP peer", 1, true, seconds);
    for (const Build& b : builds) Measure(b.name, b.phone, true, "phone driver, no TCP", 0, false, seconds);
    for (const Build& b : builds)
        Measure(b.name, b.console, false, "engine driver, many quiet TCP peers", many, false, seconds);
    return 0;
}
