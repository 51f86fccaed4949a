// How long the real office takes to get its tunnel back while strangers
// flood the far service's tunnel port with connections that say nothing:
// the office's service is started again and again, and the bench prints
// how long each time it took until the far service accepted its hello, and
// how many connect attempts that took, without a flood and with floods from
// the office's own address, from fifty others, and from both.
//
//   bench_tunnel_silent_flood [rounds] [connections per second per flood]
//   (default 5 rounds, 100 connections a second; each is held 2 s)
//
// Like the tests, it runs in a network of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/sip/SipTestPeers.h"
#include "tests/support/PrivateTestEnvironment.h"
#include "tests/tunnel/BridgeService.h"
#include "tests/tunnel/LoopbackSockets.h"

namespace {

using namespace std::chrono_literals;

// Connections that say nothing, each held two seconds, at a steady rate,
// from one address or from fifty, until stopped.
class SilentFlood {
public:
    SilentFlood(int port, bool fromOfficeAddress, int perSecond)
        : thread_([this, port, fromOfficeAddress, perSecond] {
              std::deque<std::pair<std::chrono::steady_clock::time_point, int>> open;
              const auto pause = std::chrono::microseconds(1000000 / std::max(perSecond, 1));
              for (int n = 0; !stop_; ++n) {
                  const auto now = std::chrono::steady_clock::now();
                  while (!open.empty() && open.front().first < now) {
                      ::close(open.front().second);
                      open.pop_front();
                  }
                  const std::string from = fromOfficeAddress ? "127.0.0.1" : "127.0.5." + std::to_string(1 + n % 50);
                  if (int fd = tunneltest::ConnectFrom(from, port); fd >= 0) open.emplace_back(now + 2s, fd);
                  std::this_thread::sleep_for(pause);
              }
              for (auto& [until, fd] : open) ::close(fd);
          }) {}
    ~SilentFlood() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int perSecond = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const std::string dir = siptest::MakeTempDir();
    tunneltest::BridgeService far, office;
    far.home = dir + "/far";
    office.home = dir + "/office";
    if (!tunneltest::StartBridgePair(far, office) || !far.WaitForLog("identifying as 7[Office]")) {
        std::fprintf(stderr, "the two services did not start and connect\n");
        return 1;
    }
    office.Stop();
    size_t acceptedSoFar = 1;

    struct Scenario {
        const char* what;
        bool fromOffice, fromOthers;
    } scenarios[] = {{"no flood", false, false},
                     {"flood from the office's own address", true, false},
                     {"flood from 50 other addresses", false, true},
                     {"both floods", true, true}};
    std::printf("%-40s %s\n", "the office's tunnel back after", "seconds (connect attempts) per round");
    for (const Scenario& s : scenarios) {
        std::vector<std::unique_ptr<SilentFlood>> floods;
        if (s.fromOffice) floods.push_back(std::make_unique<SilentFlood>(far.listenPort, true, perSecond));
        if (s.fromOthers) floods.push_back(std::make_unique<SilentFlood>(far.listenPort, false, perSecond));
        if (!floods.empty()) std::this_thread::sleep_for(3s);
        std::printf("%-40s", s.what);
        std::vector<double> took;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            if (!office.Start()) {
                std::fprintf(stderr, "the office's service did not start\n");
                return 1;
            }
            const bool back = far.WaitForLog("identifying as 7[Office]", ++acceptedSoFar, 120s);
            took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            std::printf(" %.2f%s (%zu)", took.back(), back ? "" : "+", tunneltest::Count(office.Log(), "Attempting to connect"));
            std::fflush(stdout);
            office.Stop();
            if (!back) --acceptedSoFar;
        }
        std::sort(took.begin(), took.end());
        std::printf("   median %.2f s\n", took[took.size() / 2]);
    }
    far.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
