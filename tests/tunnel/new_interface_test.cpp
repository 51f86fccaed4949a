// An interface toward a new phone system comes up on the far host while its
// service runs (a new LAN, a VPN), and an office phone registers with that
// phone system at once. The far service listens on the addresses it finds
// each time it looks at its interfaces; the phone's REGISTER may reach it
// before that. The new phone system reaches only its own network, as a new
// LAN's does: an answer toward any other address of the far host goes
// nowhere. Kamailio is the registrar, sipp the office's phone; the two sites
// and the phone system's host are network namespaces the test makes.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BridgeService.h"
#include "ServicePairTest.h"
#include "SiteSipParty.h"
#include "platform/RunProgram.h"
#include "support/SitePair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using siptest::ChildProcess;
using siptest::ReadFile;
using testsupport::SitePair;
using tunneltest::SiteSipParty;

constexpr uint16_t kServiceSipPort = 5070;
constexpr uint16_t kRegistrarPort = 5060;
constexpr uint16_t kPhonePort = 5062;

// When the office phone's REGISTER reaches the far service.
enum class Arrives {
    AfterTheListen,    // the far listens on its new address already
    BeforeTheListen,   // the address is up; the far has not looked yet
    BeforeTheAddress,  // the REGISTER is under way when the address comes up
};

struct Outcome {
    int phoneExit = -1;  // sipp's: 0 once the registrar's 200 reached the phone
    // From the REGISTER, or from the address when it came up later, to the
    // phone's end.
    double seconds = 0;
    // Where the registrar saw the REGISTER come from, each source once, in
    // order.
    std::vector<std::string> seenFrom;
    bool SeenFrom(const std::string& source) const {
        return std::find(seenFrom.begin(), seenFrom.end(), source) != seenFrom.end();
    }
    // Whether the REGISTER reached the far service before the service
    // listened on its new address.
    bool beatTheListen = false;
    std::string farSide;  // the far host's address toward the phone system
};

class NewPhoneSystemInterface : public tunneltest::ServicePairTest {
protected:
    void SetUp() override {
        ServicePairTest::SetUp();
        sites_ = std::make_unique<SitePair>();
        ASSERT_TRUE(sites_->Ok()) << "the test makes network namespaces: it must run as root\n" << sites_->Error();
        StartPairAcross(*sites_, kServiceSipPort);
    }
    void TearDown() override {
        registrars_.clear();
        ServicePairTest::TearDown();
        sites_.reset();
    }

    static bool Ip(const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", ns});
        return platform::RunProgram(args).exitCode == 0;
    }

    // Whether a socket in the far site is bound to address:port (UDP).
    bool FarBoundTo(const std::string& address, uint16_t port) const {
        in_addr parsed{};
        ::inet_pton(AF_INET, address.c_str(), &parsed);
        char local[32];
        // The kernel's table writes the address as the 32-bit word in host order.
        std::snprintf(local, sizeof local, "%08X:%04X", parsed.s_addr, port);
        const std::string table = ReadFile("/proc/" + std::to_string(far_.process->Pid()) + "/net/udp");
        return table.find(std::string(" ") + local + " ") != std::string::npos;
    }

    std::string Logs() const {
        std::string text = "\n--- near service ---\n" + near_.Log() + "\n--- far service ---\n" + far_.Log();
        for (const auto& registrar : registrars_) text += "\n--- registrar ---\n" + registrar->Log();
        return text;
    }

    // Kamailio as the registrar on the phone system's host; null when it
    // does not answer.
    ChildProcess* StartRegistrar(const SitePair::Host& host) {
        const std::string dir = dir_ + "/registrar-" + host.address;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/kamailio.cfg")
            << "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
            << "listen=udp:" << host.address << ":" << kRegistrarPort << "\n"
            << "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
               "loadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
               "modparam(\"usrloc\", \"db_mode\", 0)\n"
               "request_route {\n"
               "  xlog(\"L_NOTICE\", \"request $rm $ru from $si:$sp\\n\");\n"
               "  if (is_method(\"REGISTER\")) { if (!save(\"location\")) { sl_reply_error(); } exit; }\n"
               "  if (is_method(\"OPTIONS\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
               "  sl_send_reply(\"404\", \"Not Found\");\n"
               "}\n";
        registrars_.push_back(std::make_unique<ChildProcess>());
        ChildProcess& registrar = *registrars_.back();
        if (!registrar.Start(
                SitePair::In(host.ns, {"kamailio", "-f", dir + "/kamailio.cfg", "-w", dir, "-Y", dir, "-DD", "-E"}),
                dir + "/kamailio.log"))
            return nullptr;
        // Ready once it answers on its own host.
        SiteSipParty probe(host.fd, host.address);
        if (!probe.Ok()) return nullptr;
        for (int attempt = 0; attempt < 100; ++attempt) {
            probe.SendTo(host.address, kRegistrarPort,
                         probe.Request("OPTIONS", "sip:" + host.address, "ready" + std::to_string(attempt)));
            if (probe.ReceiveStarting("SIP/2.0 200", 100)) return &registrar;
        }
        return nullptr;
    }

    // The office phone, sipp in the office, registering with the registrar
    // at pbx through the office's service. It retransmits as a phone does
    // until its own 32 s have run out, whatever the number of copies.
    bool StartPhone(ChildProcess& phone, const std::string& pbx, const std::string& run) const {
        std::vector<std::string> argv = {"sipp", "127.0.0.1:" + std::to_string(kServiceSipPort), "-sf",
                                         siptest::ScenarioDir() + "/uac_register.xml"};
        argv.insert(argv.end(), {"-i", "127.0.0.1", "-p", std::to_string(kPhonePort), "-m", "1", "-nostdin"});
        argv.insert(argv.end(), {"-key", "registrar", pbx + ":" + std::to_string(kRegistrarPort)});
        argv.insert(argv.end(), {"-max_non_invite_retrans", "14", "-timeout", "45s", "-timeout_error"});
        argv.insert(argv.end(), {"-trace_err", "-error_file", run + "/sipp_err.log"});
        argv.insert(argv.end(), {"-trace_msg", "-message_file", run + "/sipp_msg.log"});
        return phone.Start(SitePair::In(sites_->Near(), argv), run + "/sipp.out");
    }
    // The last final answer that phone got ("no answer" when none came).
    static std::string FinalAnswer(const std::string& run) {
        const std::string heard = ReadFile(run + "/sipp_msg.log");
        std::string final = "no answer";
        for (size_t at = heard.find("SIP/2.0 "); at != std::string::npos; at = heard.find("SIP/2.0 ", at + 1))
            if (heard.compare(at + 8, 1, "1") != 0 && std::isdigit(static_cast<unsigned char>(heard[at + 8])))
                final = heard.substr(at + 8, heard.find_first_of("\r\n", at) - at - 8);
        return final;
    }

    // The office phone registers with a phone system on a network of its
    // own (10.231.<network>.0/24) whose interface on the far host comes up
    // while the far runs; the REGISTER reaches the far when `arrives` says.
    Outcome Register(int network, Arrives arrives) {
        Outcome outcome;
        const std::string prefix = "10.231." + std::to_string(network) + ".";
        const std::string pbx = prefix + "10";
        outcome.farSide = prefix + "1";
        const std::string farPrefix = outcome.farSide + "/24";
        const SitePair::Host* host = sites_->AddHost(SitePair::Site::Far, pbx, outcome.farSide);
        if (!host) {
            ADD_FAILURE() << sites_->Error();
            return outcome;
        }
        // The phone system reaches its own network only, and the far host's
        // address on it comes up once the registrar runs. A look of the far
        // service that came before the address went has let it go again.
        if (!Ip(host->ns, {"route", "del", "default"}) ||
            !Ip(sites_->Far(), {"addr", "del", farPrefix, "dev", host->siteLink})) {
            ADD_FAILURE() << "cannot lay out " << host->ns;
            return outcome;
        }
        for (int waited = 0; FarBoundTo(outcome.farSide, kServiceSipPort) && waited < 15000; waited += 100)
            std::this_thread::sleep_for(100ms);
        ChildProcess* registrar = StartRegistrar(*host);
        if (!registrar) {
            ADD_FAILURE() << "the registrar on " << pbx << " does not answer" << Logs();
            return outcome;
        }
        const std::string listening =
            "Now listening for SIP on " + outcome.farSide + ":" + std::to_string(kServiceSipPort);
        const std::string reached =
            "Send to stack on port " + std::to_string(kServiceSipPort) + ": REGISTER sip:" + pbx;
        const size_t mark = far_.Log().size();
        auto newIn = [&](const std::string& needle) {
            const std::string log = far_.Log();
            return log.size() > mark ? log.find(needle, mark) : std::string::npos;
        };
        auto addressUp = [&] { return Ip(sites_->Far(), {"addr", "add", farPrefix, "dev", host->siteLink}); };
        auto waitFor = [&](const std::string& needle) {
            for (int waited = 0; newIn(needle) == std::string::npos && waited < 15000; waited += 20)
                std::this_thread::sleep_for(20ms);
            return newIn(needle) != std::string::npos;
        };

        const std::string run = dir_ + "/phone-" + pbx;
        std::filesystem::create_directories(run);
        ChildProcess phone;
        auto startPhone = [&] { return StartPhone(phone, pbx, run); };
        Clock::time_point start;
        bool ready = true;
        switch (arrives) {
            case Arrives::AfterTheListen:
                ready = addressUp() && waitFor(listening);
                start = Clock::now();
                ready = ready && startPhone();
                break;
            case Arrives::BeforeTheListen:
                ready = addressUp();
                start = Clock::now();
                ready = ready && startPhone();
                break;
            case Arrives::BeforeTheAddress:
                ready = startPhone() && waitFor(reached);
                start = Clock::now();
                ready = ready && addressUp();
                break;
        }
        if (!ready) {
            ADD_FAILURE() << "the REGISTER could not be set on its way" << Logs();
            return outcome;
        }
        outcome.phoneExit = phone.Wait(60000);
        outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (outcome.phoneExit != 0) phone.Stop();

        const size_t reachedAt = newIn(reached), listenedAt = newIn(listening);
        outcome.beatTheListen =
            reachedAt != std::string::npos && (listenedAt == std::string::npos || reachedAt < listenedAt);
        const std::string seen = registrar->Log();
        const std::string request = "request REGISTER sip:" + pbx + ":" + std::to_string(kRegistrarPort) + " from ";
        for (size_t at = seen.find(request); at != std::string::npos; at = seen.find(request, at + 1)) {
            const size_t from = at + request.size();
            const std::string source = seen.substr(from, seen.find_first_of("\r\n", from) - from);
            if (!outcome.SeenFrom(source)) outcome.seenFrom.push_back(source);
        }
        std::string sources;
        for (const std::string& source : outcome.seenFrom) sources += (sources.empty() ? "" : " and ") + source;
        const std::string final = FinalAnswer(run);
        std::printf(
            "REGISTER with a new phone system, %s: the phone got %s %.2f s after %s; the registrar saw it "
            "from %s\n",
            arrives == Arrives::AfterTheListen    ? "sent after the far listens there"
            : arrives == Arrives::BeforeTheListen ? "sent once its address is up, before the far listens"
                                                  : "under way when its address comes up",
            final.c_str(), outcome.seconds, arrives == Arrives::BeforeTheAddress ? "the address" : "the REGISTER",
            sources.empty() ? "nowhere" : sources.c_str());
        if (outcome.phoneExit != 0) ADD_FAILURE() << ReadFile(run + "/sipp_err.log") << ReadFile(run + "/sipp.out");
        return outcome;
    }

    std::unique_ptr<SitePair> sites_;
    std::vector<std::unique_ptr<ChildProcess>> registrars_;
};

// The first REGISTER of an office phone with the new phone system is answered
// within the 5 s in which the far listens on a new address, whether it
// reaches the far before that listen or is under way when the address comes
// up: it leaves the far from the interface toward the phone system, once
// that listens, never from an address the phone system cannot answer.
// Measured against a REGISTER sent after the listen, in the same moments.
TEST_F(NewPhoneSystemInterface, AFirstRegisterIsAnsweredWithinFiveSecondsThoughItReachesTheFarBeforeItListens) {
    const Outcome reference = Register(3, Arrives::AfterTheListen);
    ASSERT_EQ(reference.phoneExit, 0) << Logs();
    EXPECT_TRUE(reference.SeenFrom(reference.farSide + ":" + std::to_string(kServiceSipPort)));

    struct Row {
        const char* name;
        Arrives arrives;
    } rows[] = {{"before the far listens", Arrives::BeforeTheListen},
                {"under way when the address comes up", Arrives::BeforeTheAddress}};
    int network = 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The far's own look at its interfaces may come between the address
        // and the REGISTER, which then does not beat the listen: the row is
        // run again on another network.
        Outcome outcome;
        for (int attempt = 0; attempt < 3 && !outcome.beatTheListen; ++attempt)
            outcome = Register(network++, row.arrives);
        ASSERT_TRUE(outcome.beatTheListen) << Logs();
        EXPECT_EQ(outcome.phoneExit, 0) << Logs();
        EXPECT_LT(outcome.seconds, reference.seconds + 5.0);
        EXPECT_TRUE(outcome.SeenFrom(outcome.farSide + ":" + std::to_string(kServiceSipPort))) << Logs();
    }
}

}  // namespace
