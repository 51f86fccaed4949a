// What the whole softphone costs while it waits and while it talks: two
// console drivers register at Kamailio on loopback, sit idle, then call each
// other (G.711 by default) through it. For each phase the bench reads every
// driver thread's run time and context switches from /proc and prints:
//   - CPU of the whole driver process and of the engine alone (the driver's
//     own in-memory sound clock, thread "console clock", left out), as a share
//     of one core;
//   - per thread: CPU share and wake-ups per second (voluntary context
//     switches: each one is a sleep the thread woke from; involuntary ones,
//     preemptions, are printed beside them).
//
//   bench_engine_load [idle seconds] [call seconds] [codec] [driver program]
//   e.g. bench_engine_load 30 60 PCMU       (the driver of this build)
//
// CPU figures on a shared machine are noisy: run it a few times and take the
// median. What one wake-up costs differs a lot between machines (a virtual
// machine pays far more than bare metal), so the bench first measures a bare
// thread waking on a 5 ms timer, the media timer's rhythm, to read the
// figures against. The send interval of a call is measured by bench_callmedia_run.
#include <dirent.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/e2e/ConsoleDriver.h"
#include "../../tests/sip/SipTestPeers.h"
#include "platform/MonotonicClock.h"
#include "platform/UdpSocket.h"

namespace {

constexpr const char* kPassword = "bench-secret";
constexpr const char* kClockThread = "console clock";

struct ThreadSample {
    std::string name;
    uint64_t runNs = 0;
    uint64_t voluntary = 0;
    uint64_t involuntary = 0;
};

// Every thread of the process, by thread id.
struct ProcessSample {
    uint64_t atUs = 0;
    std::map<int, ThreadSample> threads;
};

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

ProcessSample Sample(pid_t pid) {
    ProcessSample sample;
    sample.atUs = platform::MonotonicUs();
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(taskDir.c_str());
    if (!dir) return sample;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string base = taskDir + "/" + entry->d_name;
        ThreadSample t;
        t.name = ReadFirstLine(base + "/comm");
        t.runNs = std::strtoull(ReadFirstLine(base + "/schedstat").c_str(), nullptr, 10);
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);) {
            std::istringstream words(line);
            std::string key;
            uint64_t value = 0;
            words >> key >> value;
            if (key == "voluntary_ctxt_switches:") t.voluntary = value;
            if (key == "nonvoluntary_ctxt_switches:") t.involuntary = value;
        }
        sample.threads[std::atoi(entry->d_name)] = t;
    }
    ::closedir(dir);
    return sample;
}

// Prints one driver's figures between two samples; gives the engine's CPU share in percent.
double Report(const std::string& who, const ProcessSample& begin, const ProcessSample& end) {
    const double seconds = static_cast<double>(end.atUs - begin.atUs) / 1e6;
    double processNs = 0;
    double clockNs = 0;
    std::printf("  %s, %.1f s\n", who.c_str(), seconds);
    std::printf("    %-16s %10s %12s %14s\n", "thread", "CPU %", "wake-ups/s", "preempted/s");
    for (const auto& [tid, last] : end.threads) {
        auto found = begin.threads.find(tid);
        const ThreadSample first = found != begin.threads.end() ? found->second : ThreadSample{last.name, 0, 0, 0};
        const double ns = static_cast<double>(last.runNs - first.runNs);
        processNs += ns;
        if (last.name == kClockThread) clockNs += ns;
        std::printf("    %-16s %10.4f %12.2f %14.2f\n", last.name.c_str(), 100.0 * ns / 1e9 / seconds,
                    static_cast<double>(last.voluntary - first.voluntary) / seconds,
                    static_cast<double>(last.involuntary - first.involuntary) / seconds);
    }
    int gone = 0;
    for (const auto& [tid, t] : begin.threads) gone += end.threads.count(tid) ? 0 : 1;
    if (gone) std::printf("    (%d thread(s) ended during the phase; their time is not counted)\n", gone);
    const double engine = 100.0 * (processNs - clockNs) / 1e9 / seconds;
    std::printf("    whole process %.4f %% of a core; engine without the driver's sound clock %.4f %%\n",
                100.0 * processNs / 1e9 / seconds, engine);
    return engine;
}

int FreePortRun(int count) {
    for (int base = 20000; base + count < 60000; base += 2 * count) {
        std::vector<platform::UdpSocket> probes(static_cast<size_t>(count));
        bool free = true;
        for (int i = 0; i < count && free; ++i) free = probes[static_cast<size_t>(i)].Open(static_cast<uint16_t>(base + i));
        if (free) return base;
    }
    return 0;
}

bool StartDriver(e2e::ConsoleDriver& driver, const std::string& user, const std::string& domain,
                 const std::string& codec, const std::string& dir, int rtpBase, const std::string& program) {
    if (!program.empty()) driver.SetProgram(program);
    const int sipPort = siptest::FreePort();
    std::vector<std::string> options{"--user",     user,
                                     "--password", kPassword,
                                     "--domain",   domain,
                                     "--sip-port", std::to_string(sipPort),
                                     "--rtp-ports", std::to_string(rtpBase) + "-" + std::to_string(rtpBase + 9),
                                     "--codecs",   codec,
                                     "--tone",     user == "alice" ? "600" : "1000"};
    if (!driver.Start(options, dir + "/" + user + ".err")) return false;
    driver.Send("register");
    return driver.WaitFor("registered", 1, 20000).has_value();
}

void Sleep(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// CPU time per wake-up of a thread that does nothing but wait on a 5 ms
// periodic timer for 5 s.
double BareWakeUpUs() {
    constexpr int kTicks = 1000;
    double us = 0;
    std::thread waiter([&] {
        const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        itimerspec period{};
        period.it_value.tv_nsec = 5000000;
        period.it_interval.tv_nsec = 5000000;
        ::timerfd_settime(fd, 0, &period, nullptr);
        auto runNs = [] { return std::strtoull(ReadFirstLine("/proc/thread-self/schedstat").c_str(), nullptr, 10); };
        const uint64_t begin = runNs();
        for (int i = 0; i < kTicks; ++i) {
            pollfd p{fd, POLLIN, 0};
            uint64_t expirations;
            if (::poll(&p, 1, -1) == 1 && ::read(fd, &expirations, sizeof expirations) < 0) break;
        }
        us = static_cast<double>(runNs() - begin) / kTicks / 1000.0;
        ::close(fd);
    });
    waiter.join();
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 30;
    const int callSeconds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 60;
    const std::string codec = argc >= 4 ? argv[3] : "PCMU";
    const std::string program = argc >= 5 ? argv[4] : "";

    const double wakeUpUs = BareWakeUpUs();
    std::printf("this machine: a bare thread waking every 5 ms costs %.1f us per wake-up (%.3f %% of a core)\n",
                wakeUpUs, wakeUpUs * 200 / 1e4);

    const std::string dir = siptest::MakeTempDir();
    siptest::ChildProcess kamailio;
    const int registrarPort = siptest::FreePort();
    if (registrarPort <= 0 || !siptest::StartKamailio(kamailio, registrarPort, kPassword, dir)) {
        std::fprintf(stderr, "Kamailio did not start\n%s\n", kamailio.Log().c_str());
        return 1;
    }
    const std::string domain = "127.0.0.1:" + std::to_string(registrarPort);
    const int rtp = FreePortRun(20);
    e2e::ConsoleDriver alice, bob;
    if (rtp <= 0 || !StartDriver(alice, "alice", domain, codec, dir, rtp, program) ||
        !StartDriver(bob, "bob", domain, codec, dir, rtp + 10, program)) {
        std::fprintf(stderr, "the drivers did not start and register\n%s\n%s\n", alice.Transcript().c_str(),
                     bob.Transcript().c_str());
        return 1;
    }
    const pid_t alicePid = alice.Pid();
    const pid_t bobPid = bob.Pid();

    Sleep(2);  // registration answered and every start-up pass done
    std::printf("idle, registered (%d s)\n", idleSeconds);
    ProcessSample aliceBegin = Sample(alicePid), bobBegin = Sample(bobPid);
    Sleep(idleSeconds);
    ProcessSample aliceEnd = Sample(alicePid), bobEnd = Sample(bobPid);
    const double aliceIdle = Report("alice", aliceBegin, aliceEnd);
    const double bobIdle = Report("bob", bobBegin, bobEnd);

    alice.Send("call sip:bob@" + domain);
    if (!bob.WaitFor("ringing")) {
        std::fprintf(stderr, "no call\n%s\n%s\n", alice.Transcript().c_str(), bob.Transcript().c_str());
        return 1;
    }
    bob.Send("accept");
    if (!alice.WaitFor("established") || !bob.WaitFor("established")) {
        std::fprintf(stderr, "the call did not connect\n%s\n%s\n", alice.Transcript().c_str(), bob.Transcript().c_str());
        return 1;
    }
    Sleep(2);
    std::printf("in one %s call (%d s)\n", codec.c_str(), callSeconds);
    aliceBegin = Sample(alicePid);
    bobBegin = Sample(bobPid);
    Sleep(callSeconds);
    aliceEnd = Sample(alicePid);
    bobEnd = Sample(bobPid);
    const double aliceCall = Report("alice (caller)", aliceBegin, aliceEnd);
    const double bobCall = Report("bob (callee)", bobBegin, bobEnd);

    alice.Send("hangup");
    alice.WaitFor("ended");
    bob.WaitFor("ended");
    alice.Quit();
    bob.Quit();
    kamailio.Stop();
    std::filesystem::remove_all(dir);

    std::printf("summary: engine CPU %% of a core, idle alice %.4f bob %.4f; in the call alice %.4f bob %.4f\n",
                aliceIdle, bobIdle, aliceCall, bobCall);
    return 0;
}
