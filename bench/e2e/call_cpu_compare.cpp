// One call's CPU in builds side by side: each build's console drivers
// (a caller and a callee, registered at one Kamailio on loopback) hold one
// G.711 call, every build's call at the same time, and all of them are
// measured over the same seconds, so the machine's load falls on each
// alike. A round starts every pair afresh, in an order turned by one each
// round; the figures are the medians over the rounds, per build and as a
// ratio to the first build named.
//
//   bench_call_cpu_compare [seconds] [rounds] [label=driver ...]
//   e.g. bench_call_cpu_compare 30 3 this= last=/work/old/build/default/bin/tevra_console
//   (an empty driver: this build's; default: "this=" alone)
//
// Printed per build: the whole process and the process without the driver's
// in-memory sound clock (thread "console clock", which stands in for a sound
// card), as a share of one core, each the mean of caller and callee; and per
// thread of the engine, its median CPU and wake-ups a second. Builds can be
// of any age: the driver's command line has not changed.
//
//   bench_call_cpu_compare --echo CALLS [seconds] [rounds] [label=driver ...]
//
// instead gives each build one driver that calls CALLS sipp peers at once
// (sipp as the callee, echoing every RTP packet back), and adds how evenly
// the driver sent its RTP: the 99th percentile of |interval - 20 ms| over
// every call's intervals, the longest interval, packets a second, and media
// time skipped (packet times no packet carried: sends lost), as the kernel
// saw each packet leave on loopback; and the driver's CPU per call. For a
// busy machine, run it beside CPU hogs on the same cores, e.g.
//   taskset -c 0-3 stress-ng --cpu 8 & taskset -c 0-3 bench_call_cpu_compare --echo 60 ...
// With it comes how late each packet left against its own media time (what
// a listener's jitter buffer meets): the 99th percentile and the worst.
//
//   bench_call_cpu_compare --echo CALLS --stall MS [seconds] [rounds] [label=driver ...]
//
// stops every build's driver (SIGSTOP) for MS halfway through each round,
// all at once, and adds what the stall cost after it: the audio whose media
// time follows the stall's end that still left more than 40 ms late, the
// worst lateness, and the packet times lost.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/e2e/ConsoleDriver.h"
#include "../../tests/sip/SipTestPeers.h"
#include "bench/support/LoopbackRtpTimes.h"
#include "bench/support/ProcessCosts.h"
#include "tests/support/FreeUdpPorts.h"

namespace {

constexpr const char* kPassword = "bench-secret";
constexpr const char* kClockThread = "console clock";

struct Build {
    std::string label;
    std::string program;  // empty: this build's driver
};

// One round's figures of one build, each the mean of caller and callee.
struct RoundFigures {
    double process = 0;
    double engine = 0;  // without the driver's sound clock
    std::map<std::string, double> threadCpu, threadWakeUps;
};

// A caller and a callee of one build in one call.
class CallPair {
public:
    CallPair(const Build& build, std::string domain, std::string dir, int rtpBase)
        : build_(build), domain_(std::move(domain)), dir_(std::move(dir)), rtpBase_(rtpBase) {}

    bool Start(const std::string& callerName, const std::string& calleeName) {
        callee_ = calleeName;
        return StartDriver(caller, callerName, rtpBase_) && StartDriver(callee, calleeName, rtpBase_ + 4);
    }
    bool Connect() {
        caller.Send("call sip:" + callee_ + "@" + domain_);
        if (!callee.WaitFor("ringing")) return false;
        callee.Send("accept");
        return caller.WaitFor("established").has_value() && callee.WaitFor("established").has_value();
    }
    void Stop() {
        caller.Quit();
        callee.Quit();
    }
    std::string Transcripts() const { return caller.Transcript() + "\n" + callee.Transcript(); }

    e2e::ConsoleDriver caller, callee;

private:
    bool StartDriver(e2e::ConsoleDriver& driver, const std::string& user, int rtp) {
        if (!build_.program.empty()) driver.SetProgram(build_.program);
        const std::vector<std::string> options{"--user",      user,
                                               "--password",  kPassword,
                                               "--domain",    domain_,
                                               "--sip-port",  std::to_string(siptest::FreePort()),
                                               "--rtp-ports", std::to_string(rtp) + "-" + std::to_string(rtp + 3),
                                               "--codecs",    "PCMU",
                                               "--tone",      "1000"};
        if (!driver.Start(options, dir_ + "/" + user + ".err")) return false;
        driver.Send("register");
        return driver.WaitFor("registered", 1, 20000).has_value();
    }

    Build build_;
    std::string domain_, dir_, callee_;
    int rtpBase_;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

RoundFigures MeanOf(const benchsupport::ProcessCosts& a, const benchsupport::ProcessCosts& b) {
    RoundFigures f;
    f.process = (a.Cpu() + b.Cpu()) / 2;
    f.engine = (a.Cpu(kClockThread, true) + b.Cpu(kClockThread, true)) / 2;
    for (const benchsupport::ProcessCosts* costs : {&a, &b})
        for (const auto& [tid, t] : costs->threads) {
            if (tid == costs->pid) continue;  // the driver's command reader: named after its program
            f.threadCpu[t.name] += t.cpuPercent / 2;
            f.threadWakeUps[t.name] += t.wakeUpsPerSecond / 2;
        }
    return f;
}

// One build's driver calling sipp echo peers: `calls` calls at once.
class EchoCalls {
public:
    EchoCalls(const Build& build, std::string domain, std::string dir, int rtpFirst, int rtpLast, int mediaPort)
        : build_(build), domain_(std::move(domain)), dir_(std::move(dir)), rtpFirst_(rtpFirst), rtpLast_(rtpLast),
          mediaPort_(mediaPort) {}
    ~EchoCalls() { Stop(); }

    bool Start(const std::string& user, int calls) {
        const int sipPort = siptest::FreePort();
        const int mediaPort = mediaPort_;
        if (sipPort <= 0) return false;
        const std::string sippDir = dir_ + "/" + user;
        std::filesystem::create_directories(sippDir);
        if (!siptest::StartSippServer(sipp_, "../tunnel/media/sip/uas_echo.xml", sipPort, sippDir,
                                      {"-m", std::to_string(calls), "-timeout", "3600s", "-mp",
                                       std::to_string(mediaPort), "-rtp_echo"}))
            return false;
        if (!build_.program.empty()) driver.SetProgram(build_.program);
        const std::vector<std::string> options{
            "--user",      user,     "--password", kPassword, "--domain", domain_, "--sip-port", std::to_string(siptest::FreePort()),
            "--rtp-ports", std::to_string(rtpFirst_) + "-" + std::to_string(rtpLast_), "--codecs", "PCMU", "--tone", "1000"};
        if (!driver.Start(options, dir_ + "/" + user + ".err")) return false;
        driver.Send("register");
        if (!driver.WaitFor("registered", 1, 20000)) return false;
        for (int i = 1; i <= calls; ++i) {
            driver.Send("call sip:echo@127.0.0.1:" + std::to_string(sipPort));
            if (!driver.WaitFor("established", i)) return false;
        }
        return true;
    }
    void Stop() {
        driver.Quit();
        sipp_.Stop();
    }
    std::string Transcript() const { return driver.Transcript() + "\n" + sipp_.Log(); }

    e2e::ConsoleDriver driver;

private:
    Build build_;
    std::string domain_, dir_;
    int rtpFirst_, rtpLast_, mediaPort_;
    siptest::ChildProcess sipp_;
};

struct EchoRound {
    benchsupport::RtpSendFigures sent;
    double lateAfterMs = 0;  // audio after a stall's end that left over 40 ms late
    double cpuPerCall = 0;  // whole process, % of a core
};

int RunEcho(const std::vector<Build>& builds, int calls, int stallMs, int seconds, int rounds,
            const std::string& domain, const std::string& dir) {
    // Each build's RTP ports, then each sipp's four media ports, in one free
    // run: sipp's echoes must not come from a port counted as ours.
    const int ports = 2 * calls + 4;
    const int rtpBase = testsupport::FreeUdpPortRun((ports + 4) * static_cast<int>(builds.size()));
    if (rtpBase <= 0) {
        std::fprintf(stderr, "no free run of RTP ports\n");
        return 1;
    }
    std::vector<std::pair<int, int>> ranges;
    for (size_t b = 0; b < builds.size(); ++b)
        ranges.push_back({rtpBase + ports * static_cast<int>(b), rtpBase + ports * static_cast<int>(b + 1) - 1});
    benchsupport::LoopbackRtpTimes times(ranges);
    if (!times.Ok()) {
        std::fprintf(stderr, "no packet socket on lo (needs CAP_NET_RAW)\n");
        return 1;
    }
    std::vector<std::vector<EchoRound>> figures(builds.size());
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<EchoCalls>> runs(builds.size());
        for (size_t k = 0; k < builds.size(); ++k) {
            const size_t b = (k + static_cast<size_t>(round)) % builds.size();
            runs[b] = std::make_unique<EchoCalls>(builds[b], domain, dir, ranges[b].first, ranges[b].second,
                                                  rtpBase + ports * static_cast<int>(builds.size()) + 4 * static_cast<int>(b));
            const std::string user = "e" + std::to_string(round) + "b" + std::to_string(b);
            if (!runs[b]->Start(user, calls)) {
                std::fprintf(stderr, "build %s: its calls did not all connect in round %d\n%s\n", builds[b].label.c_str(),
                             round + 1, runs[b]->Transcript().c_str());
                return 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));  // every call past its start
        times.Restart();
        std::vector<benchsupport::ProcessSample> begin;
        for (const auto& run : runs) begin.push_back(benchsupport::SampleProcess(run->driver.Pid()));
        uint64_t stallEnd = 0;
        if (stallMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 500));
            for (const auto& run : runs) ::kill(run->driver.Pid(), SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
            for (const auto& run : runs) ::kill(run->driver.Pid(), SIGCONT);
            stallEnd = benchsupport::LoopbackRtpTimes::Now();
            std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 500));
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
        }
        const uint64_t drops = times.Drops();
        std::printf("round %d (%d s, load %s)%s\n", round + 1, seconds, benchsupport::ReadFirstLine("/proc/loadavg").c_str(),
                    drops ? (", " + std::to_string(drops) + " packets the capture dropped: not to be trusted").c_str() : "");
        for (size_t b = 0; b < runs.size(); ++b) {
            EchoRound r;
            r.sent = times.Figures(ranges[b], stallEnd);
            r.lateAfterMs = 20.0 * static_cast<double>(r.sent.lateAfter) / calls;
            r.cpuPerCall =
                benchsupport::CostsBetween(begin[b], benchsupport::SampleProcess(runs[b]->driver.Pid())).Cpu() / calls;
            figures[b].push_back(r);
            std::printf("  %-12s p99 |interval - 20 ms| %.2f ms, longest %.1f ms, %zu of %zu over 30 ms, %.0f packets/s "
                        "(%zu streams), %llu packet times skipped, CPU %.3f %% per call\n",
                        builds[b].label.c_str(), r.sent.p99DeviationMs, r.sent.maxIntervalMs, r.sent.over30,
                        r.sent.intervals, r.sent.packetsPerSecond, r.sent.streams,
                        static_cast<unsigned long long>(r.sent.skipped), r.cpuPerCall);
            std::printf("  %-12s lateness against media time: p99 %.2f ms, worst %.1f ms", builds[b].label.c_str(),
                        r.sent.p99LatenessMs, r.sent.maxLatenessMs);
            if (stallMs > 0)
                std::printf("; after the %d ms stall, %.0f ms of the audio that followed left over 40 ms late, "
                            "the worst of it %.1f ms late",
                            stallMs, r.lateAfterMs, r.sent.maxLatenessAfterMs);
            std::printf("\n");
        }
        for (auto& run : runs) run->Stop();
    }
    auto median = [&](size_t b, auto pick) {
        std::vector<double> values;
        for (const EchoRound& r : figures[b]) values.push_back(pick(r));
        return Median(values);
    };
    // One stall of the whole machine moves a round's p99 a long way, so the
    // intervals of every round are also taken together.
    auto pooled = [&](size_t b) {
        std::vector<double> all;
        for (const EchoRound& r : figures[b]) all.insert(all.end(), r.sent.deviations.begin(), r.sent.deviations.end());
        std::sort(all.begin(), all.end());
        return benchsupport::P99(all);
    };
    std::printf("\nmedians over %d round(s), %d PCMU call(s) to sipp echo peers per build%s\n", rounds, calls,
                stallMs > 0 ? (", each stopped " + std::to_string(stallMs) + " ms once a round").c_str() : "");
    std::printf("  %-12s %14s %14s %12s %12s %10s %12s %13s %12s %13s %12s\n", "build", "p99 |iv-20| ms",
                "all rounds ms", "longest ms", "packets/s", "skipped", "CPU %/call", "p99 late ms", "worst late",
                "late after", "worst after");
    for (size_t b = 0; b < builds.size(); ++b)
        std::printf("  %-12s %14.2f %14.2f %12.1f %12.0f %10.0f %12.3f %13.2f %12.1f %13.0f %12.1f\n",
                    builds[b].label.c_str(),
                    median(b, [](const EchoRound& r) { return r.sent.p99DeviationMs; }), pooled(b),
                    median(b, [](const EchoRound& r) { return r.sent.maxIntervalMs; }),
                    median(b, [](const EchoRound& r) { return r.sent.packetsPerSecond; }),
                    median(b, [](const EchoRound& r) { return static_cast<double>(r.sent.skipped); }),
                    median(b, [](const EchoRound& r) { return r.cpuPerCall; }),
                    median(b, [](const EchoRound& r) { return r.sent.p99LatenessMs; }),
                    median(b, [](const EchoRound& r) { return r.sent.maxLatenessMs; }),
                    median(b, [](const EchoRound& r) { return r.lateAfterMs; }),
                    median(b, [](const EchoRound& r) { return r.sent.maxLatenessAfterMs; }));
    std::printf("load after the run: %s\n", benchsupport::ReadFirstLine("/proc/loadavg").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int echoCalls = 0, stallMs = 0;
    if (argc > 2 && std::string(argv[1]) == "--echo") {
        echoCalls = std::clamp(std::atoi(argv[2]), 1, 500);
        argc -= 2;
        argv += 2;
    }
    if (echoCalls > 0 && argc > 2 && std::string(argv[1]) == "--stall") {
        stallMs = std::clamp(std::atoi(argv[2]), 1, 10000);
        argc -= 2;
        argv += 2;
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<Build> builds;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "a build is label=driver (driver may be empty): %s\n", arg.c_str());
            return 2;
        }
        builds.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    }
    if (builds.empty()) builds.push_back({"this", ""});
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);  // a driver that ended is reported, not the bench's end

    std::printf("load before the run: %s\n", benchsupport::ReadFirstLine("/proc/loadavg").c_str());
    const std::string dir = siptest::MakeTempDir();
    siptest::ChildProcess kamailio;
    const int registrarPort = siptest::FreePort();
    if (registrarPort <= 0 || !siptest::StartKamailio(kamailio, registrarPort, kPassword, dir)) {
        std::fprintf(stderr, "Kamailio did not start\n%s\n", kamailio.Log().c_str());
        return 1;
    }
    const std::string domain = "127.0.0.1:" + std::to_string(registrarPort);
    if (echoCalls > 0) {
        const int status = RunEcho(builds, echoCalls, stallMs, seconds, rounds, domain, dir);
        kamailio.Stop();
        return status;
    }
    const int rtpBase = testsupport::FreeUdpPortRun(8 * static_cast<int>(builds.size()));
    if (rtpBase <= 0) {
        std::fprintf(stderr, "no free run of RTP ports\n");
        return 1;
    }

    std::vector<std::vector<RoundFigures>> figures(builds.size());
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<CallPair>> pairs(builds.size());
        // Each round starts the builds in another order, so none is always first.
        for (size_t k = 0; k < builds.size(); ++k) {
            const size_t b = (k + static_cast<size_t>(round)) % builds.size();
            pairs[b] = std::make_unique<CallPair>(builds[b], domain, dir, rtpBase + 8 * static_cast<int>(b));
            const std::string tag = std::to_string(round) + "b" + std::to_string(b);
            if (!pairs[b]->Start("a" + tag, "z" + tag) || !pairs[b]->Connect()) {
                std::fprintf(stderr, "build %s: no call in round %d\n%s\n", builds[b].label.c_str(), round + 1,
                             pairs[b]->Transcripts().c_str());
                return 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));  // every call past its start
        std::vector<benchsupport::ProcessSample> begin;
        for (const auto& pair : pairs) {
            begin.push_back(benchsupport::SampleProcess(pair->caller.Pid()));
            begin.push_back(benchsupport::SampleProcess(pair->callee.Pid()));
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::printf("round %d (%d s, load %s)\n", round + 1, seconds,
                    benchsupport::ReadFirstLine("/proc/loadavg").c_str());
        for (size_t b = 0; b < pairs.size(); ++b) {
            const auto caller = benchsupport::CostsBetween(begin[2 * b], benchsupport::SampleProcess(pairs[b]->caller.Pid()));
            const auto callee =
                benchsupport::CostsBetween(begin[2 * b + 1], benchsupport::SampleProcess(pairs[b]->callee.Pid()));
            figures[b].push_back(MeanOf(caller, callee));
            std::printf("  %-12s whole process %.3f %%, without the sound clock %.3f %%\n", builds[b].label.c_str(),
                        figures[b].back().process, figures[b].back().engine);
        }
        for (auto& pair : pairs) pair->Stop();
    }
    kamailio.Stop();

    auto median = [&](size_t b, auto pick) {
        std::vector<double> values;
        for (const RoundFigures& f : figures[b]) values.push_back(pick(f));
        return Median(values);
    };
    std::printf("\nmedians over %d round(s), one PCMU call, mean of caller and callee, %% of a core\n", rounds);
    std::printf("  %-12s %14s %10s %22s %10s\n", "build", "whole process", "ratio", "without sound clock", "ratio");
    const double baseProcess = median(0, [](const RoundFigures& f) { return f.process; });
    const double baseEngine = median(0, [](const RoundFigures& f) { return f.engine; });
    for (size_t b = 0; b < builds.size(); ++b) {
        const double process = median(b, [](const RoundFigures& f) { return f.process; });
        const double engine = median(b, [](const RoundFigures& f) { return f.engine; });
        std::printf("  %-12s %14.3f %9.2fx %22.3f %9.2fx\n", builds[b].label.c_str(), process, process / baseProcess,
                    engine, engine / baseEngine);
    }
    std::printf("per thread (median CPU %% / wake-ups a second)\n");
    for (size_t b = 0; b < builds.size(); ++b) {
        std::printf("  %-12s", builds[b].label.c_str());
        for (const auto& [name, cpu] : figures[b].front().threadCpu) {
            const double c = median(b, [&](const RoundFigures& f) { return f.threadCpu.count(name) ? f.threadCpu.at(name) : 0; });
            const double w =
                median(b, [&](const RoundFigures& f) { return f.threadWakeUps.count(name) ? f.threadWakeUps.at(name) : 0; });
            std::printf("  %s %.3f/%.0f", name.c_str(), c, w);
        }
        std::printf("\n");
    }
    std::printf("load after the run: %s\n", benchsupport::ReadFirstLine("/proc/loadavg").c_str());
    return 0;
}
