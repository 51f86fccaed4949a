// What the whole softphone costs while it waits and while it talks: two
// console drivers register at Kamailio on loopback, sit idle, call each other
// once (G.711 by default) through it, then hold N calls at once; then the
// phone engine's driver logs in and sits idle. For each phase the bench reads
// every thread's run time and context switches from /proc and prints:
//   - CPU of the whole process and, for our driver, of the engine alone (the
//     driver's own in-memory sound clock, thread "console clock", left out),
//     as a share of one core;
//   - per thread: CPU share and wake-ups per second (voluntary context
//     switches: each one is a sleep the thread woke from; involuntary ones,
//     preemptions, are printed beside them);
//   - a summary of those figures.
//
//   bench_engine_load [idle seconds] [call seconds] [codec] [driver program] [calls]
//   e.g. bench_engine_load 30 60 PCMU "" 60   (the driver of this build, then 60 calls)
//
// The drivers play a tone from their in-memory device.
// CPU figures on a shared machine are noisy: run it a few times and take the
// median, and read /proc/loadavg beside them. What one wake-up costs differs a
// lot between machines (a virtual machine pays far more than bare metal), so
// the bench first measures a bare thread waking on a 5 ms timer to read the
// figures against. The send interval of a call is measured by bench_callmedia_run.
#include <poll.h>
#include <sys/timerfd.h>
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
#include "platform/MonotonicClock.h"
#include "tests/support/FreeUdpPorts.h"

namespace {

constexpr const char* kPassword = "bench-secret";
constexpr const char* kClockThread = "console clock";

using benchsupport::ProcessSample;
using benchsupport::ReadFirstLine;

ProcessSample Sample(pid_t pid) { return benchsupport::SampleProcess(pid); }

// One process over one phase, as a share of one core and per second.
struct Figures {
    double process = 0;  // CPU %, every thread
    double engine = 0;   // CPU %, without our driver's sound clock
    double processWakeUps = 0;
    double engineWakeUps = 0;
};

// Prints one process's figures between two samples.
Figures Report(const std::string& who, const ProcessSample& begin, const ProcessSample& end) {
    const benchsupport::ProcessCosts costs = benchsupport::CostsBetween(begin, end);
    std::printf("  %s, %.1f s\n", who.c_str(), costs.seconds);
    std::printf("    %-16s %10s %12s %14s\n", "thread", "CPU %", "wake-ups/s", "preempted/s");
    for (const auto& [tid, t] : costs.threads)
        std::printf("    %-16s %10.4f %12.2f %14.2f\n", t.name.c_str(), t.cpuPercent, t.wakeUpsPerSecond,
                    t.preemptedPerSecond);
    if (costs.ended) std::printf("    (%d thread(s) ended during the phase; their time is not counted)\n", costs.ended);
    Figures f;
    f.process = costs.Cpu();
    f.engine = costs.Cpu(kClockThread, true);
    f.processWakeUps = costs.WakeUps();
    f.engineWakeUps = costs.WakeUps(kClockThread, true);
    std::printf("    whole process %.4f %% of a core, %.1f wake-ups/s; without the driver's sound clock %.4f %%, %.1f wake-ups/s\n",
                f.process, f.processWakeUps, f.engine, f.engineWakeUps);
    return f;
}

Figures Mean(const Figures& a, const Figures& b) {
    return {(a.process + b.process) / 2, (a.engine + b.engine) / 2, (a.processWakeUps + b.processWakeUps) / 2,
            (a.engineWakeUps + b.engineWakeUps) / 2};
}

// The three phases of one kind of peer, each the mean of caller and callee.
struct PeerFigures {
    bool ran = false;
    Figures idle, oneCall, manyCalls;
    int calls = 0;
};

// Samples both processes over one phase and reports them.
Figures MeasurePhase(const std::string& title, pid_t a, const std::string& aName, pid_t b, const std::string& bName,
                     int seconds) {
    std::printf("%s (%d s)\n", title.c_str(), seconds);
    ProcessSample aBegin = Sample(a), bBegin = Sample(b);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ProcessSample aEnd = Sample(a), bEnd = Sample(b);
    return Mean(Report(aName, aBegin, aEnd), Report(bName, bBegin, bEnd));
}

bool StartDriver(e2e::ConsoleDriver& driver, const std::string& user, const std::string& domain,
                 const std::string& codec, const std::string& dir, int rtpBase, int rtpCount,
                 const std::string& program) {
    if (!program.empty()) driver.SetProgram(program);
    const int sipPort = siptest::FreePort();
    std::vector<std::string> options{"--user",     user,
                                     "--password", kPassword,
                                     "--domain",   domain,
                                     "--sip-port", std::to_string(sipPort),
                                     "--rtp-ports", std::to_string(rtpBase) + "-" + std::to_string(rtpBase + rtpCount - 1),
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

// ------------------------------------------------------------ our drivers

PeerFigures RunOurs(const std::string& domain, const std::string& codec, const std::string& dir, const std::string& program,
                    int idleSeconds, int callSeconds, int calls) {
    PeerFigures figures;
    const int rtpCount = 2 * calls + 4;
    const int rtp = testsupport::FreeUdpPortRun(2 * rtpCount);
    e2e::ConsoleDriver alice, bob;
    if (rtp <= 0 || !StartDriver(alice, "alice", domain, codec, dir, rtp, rtpCount, program) ||
        !StartDriver(bob, "bob", domain, codec, dir, rtp + rtpCount, rtpCount, program)) {
        std::fprintf(stderr, "the drivers did not start and register\n%s\n%s\n", alice.Transcript().c_str(),
                     bob.Transcript().c_str());
        return figures;
    }
    Sleep(2);  // registration answered and every start-up pass done
    figures.idle = MeasurePhase("ours: idle, registered", alice.Pid(), "alice", bob.Pid(), "bob", idleSeconds);
    for (int i = 1; i <= calls; ++i) {
        alice.Send("call sip:bob@" + domain);
        if (!bob.WaitFor("ringing", i)) {
            std::fprintf(stderr, "no call %d\n%s\n%s\n", i, alice.Transcript().c_str(), bob.Transcript().c_str());
            return figures;
        }
        bob.Send("accept");
        if (!alice.WaitFor("established", i) || !bob.WaitFor("established", i)) {
            std::fprintf(stderr, "call %d did not connect\n%s\n%s\n", i, alice.Transcript().c_str(),
                         bob.Transcript().c_str());
            return figures;
        }
        if (i == 1) {
            Sleep(2);
            figures.oneCall = MeasurePhase("ours: in one " + codec + " call", alice.Pid(), "alice (caller)", bob.Pid(),
                                           "bob (callee)", callSeconds);
        }
    }
    if (calls > 1) {
        Sleep(2);
        figures.manyCalls = MeasurePhase("ours: in " + std::to_string(calls) + " calls", alice.Pid(), "alice (caller)",
                                         bob.Pid(), "bob (callee)", callSeconds);
    }
    figures.calls = calls;
    figures.ran = true;
    alice.Quit();
    bob.Quit();
    return figures;
}

// ------------------------------------------------------------ the phone engine

// The phone engine's driver (the engine with its headless window) logged in
// at the registrar and idle.
Figures RunPhoneIdle(const std::string& domainPort, const std::string& dir, int seconds, bool& ran) {
    ran = false;
    e2e::ConsoleDriver phone;
    phone.SetProgram(TEVRA_PHONE_CONSOLE_DRIVER);
    const int rtp = testsupport::FreeUdpPortRun(20);
    if (rtp <= 0 || !phone.Start({"--sip-port", std::to_string(siptest::FreePort()), "--rtp-ports",
                                  std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--codecs", "PCMU"},
                                 dir + "/phone.err")) {
        std::fprintf(stderr, "the phone engine driver did not start\n%s\n", phone.Transcript().c_str());
        return {};
    }
    phone.Send("login 127.0.0.1 " + domainPort + " erin " + kPassword);
    if (!phone.WaitFor("status 4", 1, 20000)) {
        std::fprintf(stderr, "the phone engine did not register\n%s\n", phone.Transcript().c_str());
        return {};
    }
    Sleep(2);
    std::printf("phone engine: logged in and idle (%d s)\n", seconds);
    const ProcessSample begin = Sample(phone.Pid());
    Sleep(seconds);
    const Figures figures = Report("phone engine driver", begin, Sample(phone.Pid()));
    phone.Quit();
    ran = true;
    return figures;
}

void PrintRow(const char* what, double value) { std::printf("  %-52s %10.4f\n", what, value); }

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 30;
    const int callSeconds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 60;
    const std::string codec = argc >= 4 ? argv[3] : "PCMU";
    const std::string program = argc >= 5 ? argv[4] : "";
    const int calls = argc >= 6 ? std::clamp(std::atoi(argv[5]), 1, 500) : 1;

    std::printf("load before the run: %s\n", ReadFirstLine("/proc/loadavg").c_str());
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

    const PeerFigures ours = RunOurs(domain, codec, dir, program, idleSeconds, callSeconds, calls);
    if (!ours.ran) return 1;
    bool phoneRan = false;
    const Figures phoneIdle = RunPhoneIdle(std::to_string(registrarPort), dir, idleSeconds, phoneRan);
    kamailio.Stop();

    std::printf("\nsummary (mean of caller and callee)\n");
    PrintRow("idle: CPU % of a core, whole process", ours.idle.process);
    PrintRow("idle: wake-ups/s, whole process", ours.idle.processWakeUps);
    PrintRow("one call: CPU % of a core, whole process", ours.oneCall.process);
    PrintRow("one call: CPU %, without the sound clock", ours.oneCall.engine);
    PrintRow("one call: wake-ups/s, whole process", ours.oneCall.processWakeUps);
    PrintRow("one call: wake-ups/s, without the sound clock", ours.oneCall.engineWakeUps);
    if (phoneRan) {
        PrintRow("phone engine idle: CPU % of a core", phoneIdle.process);
        PrintRow("phone engine idle: wake-ups/s", phoneIdle.processWakeUps);
    }
    if (calls > 1) {
        const double n = calls;
        std::printf("  at %d calls:\n", calls);
        PrintRow("CPU % per call, whole process", ours.manyCalls.process / n);
        PrintRow("CPU % per call, without the sound clock", ours.manyCalls.engine / n);
        PrintRow("wake-ups/s per call, whole process", ours.manyCalls.processWakeUps / n);
    }
    std::printf("load after the run: %s\n", ReadFirstLine("/proc/loadavg").c_str());
    return 0;
}
