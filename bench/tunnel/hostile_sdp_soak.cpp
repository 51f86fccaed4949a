// A pair of tunnel services on loopback takes INVITEs whose session
// descriptions carry hostile bytes: the office's phone sends them into the
// office's service, the phone system into the far one, each caller's window
// paced by the answers (refusals by the entry service, or the callee's 486
// through both). The bench prints each service's resident memory before, right
// after each round, and once the services' transaction timers have run out,
// and the answers by status.
//
//   bench_tunnel_hostile_sdp_soak [bodies per service] [settle seconds] [rounds]
//   (default 20000, 40 and 2: what a second round adds is kept per body;
//   what only the first adds is the allocator's high-water mark)
//
// The bodies: the rows of the tests' hostile table, and the plain offer with
// one to four bytes from 0x80-0xFF, U+202E or controls put anywhere in it.
// Like the tests, it runs in a network of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "bench/support/QuietServicePair.h"
#include "tests/support/PrivateTestEnvironment.h"
#include "tests/tunnel/BridgeService.h"
#include "tests/tunnel/HostileSdp.h"
#include "tests/tunnel/SiteSipParty.h"

namespace {

using tunneltest::HeaderOf;
using tunneltest::SiteSipParty;

std::string Mutated(std::mt19937& random) {
    std::string sdp = tunneltest::Join(tunneltest::kOfferLines);
    const int inserts = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < inserts; ++i) {
        std::string bytes;
        switch (random() % 3) {
            case 0: bytes = tunneltest::kRlo; break;
            case 1: bytes = std::string(1, static_cast<char>(0x80 + random() % 128)); break;
            default: bytes = std::string(1, static_cast<char>(1 + random() % 31)); break;
        }
        sdp.insert(random() % sdp.size(), bytes);
    }
    return sdp;
}

// Sends `count` INVITEs from caller into the service at entryPort; the callee
// answers whatever reaches it with 486. Answers by status.
std::map<int, int> Soak(SiteSipParty& caller, SiteSipParty& callee, int entryPort, int count, const char* tag) {
    std::mt19937 random(7);
    const std::vector<tunneltest::Body> table = tunneltest::HostileOffers();
    std::map<int, int> statuses;
    // Each INVITE under way, sent again every second until answered as a
    // client would: a datagram lost on a busy loopback is not an unanswered call.
    std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> waiting;
    int sent = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    // A message lost on the way is sent again by the services' own timers,
    // and answered at the latest when those give up (32 s).
    while ((sent < count || !waiting.empty()) &&
           std::chrono::steady_clock::now() - lastProgress < std::chrono::seconds(40)) {
        while (sent < count && waiting.size() < 16) {
            const std::string callId = std::string(tag) + "-" + std::to_string(sent);
            const std::string sdp = sent % 2 ? table[static_cast<size_t>(sent / 2) % table.size()].sdp : Mutated(random);
            const std::string invite = caller.Request("INVITE", "sip:party@" + callee.hostPort(), callId, 1, "", sdp);
            caller.SendTo("127.0.0.1", static_cast<uint16_t>(entryPort), invite);
            waiting[callId] = {invite, std::chrono::steady_clock::now()};
            ++sent;
        }
        for (auto& [callId, entry] : waiting)
            if (std::chrono::steady_clock::now() - entry.second > std::chrono::seconds(1)) {
                caller.SendTo("127.0.0.1", static_cast<uint16_t>(entryPort), entry.first);
                entry.second = std::chrono::steady_clock::now();
            }
        while (auto got = callee.Receive(0))
            if (got->text.rfind("INVITE", 0) == 0) callee.Answer(*got, 486, "Busy Here");
        while (auto got = caller.Receive(1)) {
            if (got->text.rfind("SIP/2.0 ", 0) != 0) continue;
            const int status = std::atoi(got->text.c_str() + 8);
            const std::string callId = HeaderOf(got->text, "Call-ID");
            if (status >= 200 && waiting.erase(callId)) {
                ++statuses[status];
                lastProgress = std::chrono::steady_clock::now();
                caller.SendTo("127.0.0.1", static_cast<uint16_t>(entryPort),
                              caller.Request("ACK", "sip:party@" + callee.hostPort(), callId));
            }
        }
    }
    if (!waiting.empty()) statuses[0] = static_cast<int>(waiting.size());
    for (const auto& [callId, entry] : waiting) std::printf("  no final answer to %s\n", callId.c_str());
    return statuses;
}

void PrintStatuses(const char* label, const std::map<int, int>& statuses) {
    std::printf("%s:", label);
    for (const auto& [status, n] : statuses) std::printf(" %s %d", status ? std::to_string(status).c_str() : "unanswered", n);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int settle = argc > 2 ? std::atoi(argv[2]) : 40;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 2;
    benchsupport::QuietServicePair services;
    tunneltest::BridgeService &far = services.far, &near = services.near;
    if (!tunneltest::StartConnectedBridgePair(far, near)) {
        std::fprintf(stderr, "no pair of services\n");
        return 1;
    }
    SiteSipParty phone(-1, "127.0.0.1"), pbx(-1, "127.0.0.1");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("resident memory before: office service %ld kB, far service %ld kB\n", near.ResidentKb(),
                far.ResidentKb());
    bool unanswered = false;
    for (int round = 1; round <= rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto intoNear = Soak(phone, pbx, near.sipPort, count, ("office" + std::to_string(round)).c_str());
        const auto intoFar = Soak(pbx, phone, far.sipPort, count, ("pbx" + std::to_string(round)).c_str());
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long nearRight = near.ResidentKb(), farRight = far.ResidentKb();
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        std::printf("round %d: %d hostile offers into each service in %.1f s\n", round, count, took);
        PrintStatuses("  into the office's service (from its phone)", intoNear);
        PrintStatuses("  into the far service (from the phone system)", intoFar);
        std::printf("  resident memory   right after   %d s later\n", settle);
        std::printf("  office service   %8ld kB  %8ld kB\n", nearRight, near.ResidentKb());
        std::printf("  far service      %8ld kB  %8ld kB\n", farRight, far.ResidentKb());
        std::fflush(stdout);
        unanswered = unanswered || intoNear.count(0) || intoFar.count(0);
    }
    const int nearStatus = near.Stop(), farStatus = far.Stop();
    if (nearStatus != 0 || farStatus != 0) std::printf("  stop: office %d, far %d\n", nearStatus, farStatus);
    return unanswered ? 1 : 0;
}
