// Calls from one office to another through the phone system. Two offices
// connect to one far bridge: the office of the site pair, and a second
// office on a host of its own behind the far host. The phone system, a
// Kamailio that record-routes as phone systems usually do, runs on another
// host behind the far host, which reaches neither office except through the
// far service. A phone in each office (a console driver on the office's
// loopback) registers through its office's service. One calls the other: the
// phone system sends the call back into the far service, which hands it to
// the callee's office. Each phone then sends its requests within the call
// along the route set it was handed: the ACK, a re-INVITE from each side,
// and the BYE. A hop missing from a route set sends those requests from the
// phone system to the other phone's loopback contact, which goes nowhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../sip/SipTestPeers.h"
#include "../tunnel/BridgeService.h"
#include "../tunnel/SiteSipParty.h"
#include "ConsoleDriver.h"
#include "E2eFixture.h"
#include "ToneAnalysis.h"
#include "support/SitePair.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::SitePair;
using tunneltest::BridgeService;
using tunneltest::RecordRoutes;

constexpr const char* kPbxAddress = "10.231.1.10";  // the phone system's own host
constexpr const char* kFarPbxSide = "10.231.1.1";   // the far host's interface toward it
constexpr const char* kSecondOffice = "10.233.0.2";
constexpr const char* kFarToSecondOffice = "10.233.0.1";
constexpr int kPbxPort = 5060;
constexpr int kFarListenPort = 7000;
constexpr int kServiceSipPort = 5070;

struct Phone {
    const char* user;
    int sipPort;
    int firstRtpPort;
    double hz;
};
constexpr Phone kAlice{"alice", 5062, 30000, 600.0};  // in the first office
constexpr Phone kBob{"bob", 5064, 30100, 1000.0};     // in the second office, or beside alice

// Who calls, and the transport of the call: over TCP the phones reach their
// services by TCP, and the phone system sends on to the far service by TCP
// what the far service sent it over UDP (recording its route twice, once for
// each transport), and then the far service reaches it by TCP too. With bob
// in the first office beside alice, the call leaves that office and comes
// back into it through the phone system.
struct Road {
    const char* name;
    bool aliceCalls;
    bool tcp;
    bool bobInTheFirstOffice = false;
};
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

// The phone system: where each phone's contact is, by the source of its
// REGISTER (the far service, as behind any address translation), and
// record-routing its calls, which it sends on over TCP when `tcp` says so.
std::string PhoneSystemConfig(bool tcp) {
    std::ostringstream out;
    out << "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
        << "listen=udp:" << kPbxAddress << ":" << kPbxPort << "\nlisten=tcp:" << kPbxAddress << ":" << kPbxPort
        << "\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
           "loadmodule \"maxfwd.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
           "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"xlog.so\"\n"
           "loadmodule \"nathelper.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "modparam(\"nathelper\", \"received_avp\", \"$avp(RECEIVED)\")\n"
           "modparam(\"registrar\", \"received_avp\", \"$avp(RECEIVED)\")\n"
           "request_route {\n"
           "  xlog(\"L_NOTICE\", \"request $rm $ru from $si:$sp over $pr\\n\");\n"
           "  if (is_method(\"REGISTER\")) {\n"
           "    fix_nated_register();\n"
           "    if (!save(\"location\")) sl_reply_error();\n"
           "    exit;\n  }\n"
           "  if (has_totag()) {\n    loose_route();\n"
           "    xlog(\"L_NOTICE\", \"within the dialog: $rm to $ru via $du\\n\");\n"
           "    t_relay();\n    exit;\n  }\n"
           "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
        << (tcp ? "  $du = $du + \";transport=tcp\";\n" : "") << "  record_route();\n  t_relay();\n}\n";
    return out.str();
}

// The first message a service handed its local side that starts with
// `start` and whose CSeq names `method`, as its log shows it.
std::optional<std::string> HandedToLocalSide(const std::string& log, const std::string& start,
                                             const std::string& method) {
    const std::string mark = "Message to stack:\n";
    for (size_t at = log.find(mark + start); at != std::string::npos; at = log.find(mark + start, at + 1)) {
        const size_t from = at + mark.size(), end = log.find("\r\n\r\n", from);
        const std::string message = log.substr(from, end == std::string::npos ? std::string::npos : end - from + 2);
        const size_t cseq = message.find("\r\nCSeq: ");
        if (cseq == std::string::npos) continue;
        const std::string line = message.substr(cseq + 8, message.find("\r\n", cseq + 8) - cseq - 8);
        if (line.size() > method.size() && line.compare(line.size() - method.size(), method.size(), method) == 0)
            return message;
    }
    return std::nullopt;
}

// The route set a party holds, from the message that made its dialog: the
// callee's from the INVITE, in order; the caller's from the 2xx, reversed.
std::vector<std::string> RouteSet(const std::string& message, bool caller) {
    std::vector<std::string> routes = RecordRoutes(message);
    if (caller) std::reverse(routes.begin(), routes.end());
    return routes;
}
std::string Describe(const std::vector<std::string>& routes) {
    std::string text;
    for (const std::string& route : routes) text += "\n    " + route;
    return text.empty() ? " (none)" : text;
}

class CallsBetweenOffices : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        dir_ = siptest::MakeTempDir();
        ::chmod(dir_.c_str(), 0755);
        sites_ = std::make_unique<SitePair>();
        ASSERT_TRUE(sites_->Ok()) << sites_->Error();
        pbxHost_ = sites_->AddHost(SitePair::Site::Far, kPbxAddress, kFarPbxSide);
        secondHost_ = sites_->AddHost(SitePair::Site::Far, kSecondOffice, kFarToSecondOffice);
        ASSERT_TRUE(pbxHost_ && secondHost_) << sites_->Error();

        std::ofstream(dir_ + "/kamailio.cfg") << PhoneSystemConfig(GetParam().tcp);
        ASSERT_TRUE(pbx_.Start(
            SitePair::In(pbxHost_->ns, {"kamailio", "-f", dir_ + "/kamailio.cfg", "-w", dir_, "-Y", dir_, "-DD", "-E"}),
            dir_ + "/kamailio.log"));

        far_.home = dir_ + "/far";
        far_.listenIp = "0.0.0.0";
        far_.listenPort = kFarListenPort;
        far_.tunnelAddress = "0.0.0.0";
        for (auto [office, home, farAddress] : {std::tuple{&first_, "/office1", SitePair::kFarAddress},
                                                std::tuple{&second_, "/office2", kFarToSecondOffice}}) {
            office->home = dir_ + home;
            office->listenPort = 7001;
            office->tunnelAddress = farAddress;
            office->tunnelPort = kFarListenPort;
        }
        for (BridgeService* service : {&far_, &first_, &second_}) service->sipPort = kServiceSipPort;
        ASSERT_TRUE(StartIn(sites_->FarFd(), far_)) << far_.Log();
        ASSERT_TRUE(StartIn(sites_->NearFd(), first_)) << first_.Log();
        ASSERT_TRUE(StartIn(secondHost_->fd, second_)) << second_.Log();
        for (BridgeService* office : {&first_, &second_})
            ASSERT_TRUE(office->WaitForLog("Connection established to tunnel Office")) << office->Log();
        ASSERT_TRUE(far_.WaitForLog("Accepted tunnel request from ", 2)) << far_.Log();

        ASSERT_TRUE(StartPhone(alice_, kAlice, sites_->Near()));
        ASSERT_TRUE(StartPhone(bob_, kBob, GetParam().bobInTheFirstOffice ? sites_->Near() : secondHost_->ns));
        ASSERT_NO_FATAL_FAILURE(Register(*alice_));
        ASSERT_NO_FATAL_FAILURE(Register(*bob_));
    }

    void TearDown() override {
        alice_.reset();
        bob_.reset();
        for (BridgeService* service : {&first_, &second_, &far_}) {
            if (!service->process) continue;
            EXPECT_EQ(service->Stop(), 0) << service->home << "\n" << service->process->Stderr();
            EXPECT_EQ(service->process->Stderr().find("Sanitizer"), std::string::npos) << service->process->Stderr();
        }
        pbx_.Stop();
        sites_.reset();
        if (dir_.empty()) return;
        if (!HasFailure() && !std::getenv("TEVRA_KEEP_TEST_DIRS"))
            std::filesystem::remove_all(dir_);
        else
            std::fprintf(stderr, "kept %s\n", dir_.c_str());
    }

    static bool StartIn(int fd, BridgeService& service) {
        SitePair::Enter site(fd);
        return site.Ok() && tunneltest::StartListening(service);
    }

    bool StartPhone(std::unique_ptr<ConsoleDriver>& phone, const Phone& who, const std::string& ns) {
        phone = std::make_unique<ConsoleDriver>();
        phone->SetProgram("/usr/sbin/ip");
        const std::string proxy =
            "127.0.0.1:" + std::to_string(kServiceSipPort) + (GetParam().tcp ? ";transport=tcp" : "") + ";user=proxy";
        const std::pair<const char*, std::string> options[] = {
            {"--user", who.user},
            {"--password", "-"},
            {"--domain", std::string(kPbxAddress) + ":" + std::to_string(kPbxPort)},
            {"--proxy", proxy},
            {"--bind", "127.0.0.1"},
            {"--sip-port", std::to_string(who.sipPort)},
            {"--rtp-ports", std::to_string(who.firstRtpPort) + "-" + std::to_string(who.firstRtpPort + 19)},
            {"--codecs", "PCMU"},
            {"--tone", std::to_string(static_cast<int>(who.hz))},
            {"--output", Recording(who)},
            {"--expires", "300"}};
        std::vector<std::string> argv{"netns", "exec", ns, TEVRA_CONSOLE_DRIVER};
        for (const auto& [name, value] : options) argv.insert(argv.end(), {name, value});
        return phone->Start(argv, dir_ + "/" + who.user + ".err");
    }

    // Kamailio answers once its workers run; a REGISTER that comes before
    // is refused at once, and the phone registers again as a user would.
    void Register(ConsoleDriver& phone) {
        int failures = 0;
        phone.Send("register");
        for (int i = 0; i < 200 && phone.Count("registered") == 0; ++i) {
            std::this_thread::sleep_for(100ms);
            if (phone.Count("unregistered") > failures && failures < 20) {
                failures = phone.Count("unregistered");
                phone.Send("register");
            }
        }
        ASSERT_TRUE(phone.WaitFor("registered", 1, 1000)) << phone.Transcript() << Logs();
    }

    std::string Recording(const Phone& who) const { return dir_ + "/" + who.user + ".wav"; }
    std::string Logs() const {
        return "\n--- first office ---\n" + first_.Log() + "\n--- second office ---\n" + second_.Log() +
               "\n--- far service ---\n" + far_.Log() + "\n--- phone system ---\n" + pbx_.Log() + "\n--- alice ---\n" +
               (alice_ ? alice_->Transcript() : "") + "\n--- bob ---\n" + (bob_ ? bob_->Transcript() : "");
    }

    std::string dir_;
    std::unique_ptr<SitePair> sites_;
    const SitePair::Host* pbxHost_ = nullptr;
    const SitePair::Host* secondHost_ = nullptr;
    siptest::ChildProcess pbx_;
    BridgeService far_, first_, second_;
    std::unique_ptr<ConsoleDriver> alice_, bob_;
};

// A driver's event lines as they came: the first word and where on its
// speaker's timeline.
struct Event {
    std::string word;
    long long at;
};
std::vector<Event> Events(const ConsoleDriver& driver) {
    std::vector<Event> events;
    for (const std::string& line : driver.Lines())
        if (const long long at = Field(line, "at"); at >= 0) events.push_back({line.substr(0, line.find(' ')), at});
    return events;
}

// The stretches of a party's two calls in which both ends talk: the first
// call from its start to its first hold, and from its last resumption to its
// end; the second call whole. A stretch whose party never saw its start is
// left out (from -1).
struct Stretch {
    const char* name;
    long long from = -1, to = -1;
};
std::vector<Stretch> TalkingStretches(const std::vector<Event>& events) {
    Stretch before{"the first call before its re-INVITEs"}, after{"the first call after its re-INVITEs"},
        second{"the second call"};
    int call = 0;
    bool held = false;
    for (const Event& e : events) {
        if (call == 0 && e.word == "established") {
            if (before.from < 0)
                before.from = e.at;
            else if (held)
                after.from = e.at;
        } else if (call == 0 && (e.word == "hold" || e.word == "held") && !held) {
            held = true;
            before.to = e.at;
        } else if (call == 1 && e.word == "established" && second.from < 0) {
            second.from = e.at;
        } else if (e.word == "ended") {
            if (call == 0 && !held) before.to = e.at;
            if (call == 0) after.to = e.at;
            if (call == 1) second.to = e.at;
            ++call;
        }
    }
    return {before, after, second};
}

TEST_P(CallsBetweenOffices, CarryAudioBothWaysAndEachSidesReInviteAndByeAreAnswered) {
    const Road& road = GetParam();
    ConsoleDriver& caller = road.aliceCalls ? *alice_ : *bob_;
    ConsoleDriver& callee = road.aliceCalls ? *bob_ : *alice_;
    BridgeService& bobsOffice = road.bobInTheFirstOffice ? first_ : second_;
    BridgeService& callerOffice = road.aliceCalls ? first_ : bobsOffice;
    BridgeService& calleeOffice = road.aliceCalls ? bobsOffice : first_;
    const Phone& calleePhone = road.aliceCalls ? kBob : kAlice;
    const std::string calleeUri =
        std::string("sip:") + calleePhone.user + "@" + kPbxAddress + ":" + std::to_string(kPbxPort);
    // How many answers of each kind a service handed its party.
    auto answered = [](BridgeService& office, const char* method) {
        return tunneltest::Count(office.Log(), "Send to stack on port " + std::to_string(kServiceSipPort) +
                                                   ": 200 OK to " + method + " (Call-ID ");
    };
    // A call from the caller, answered; false when the callee never saw it
    // made (its phone waits for the ACK).
    auto call = [&](int number) {
        const int callerEstablished = caller.Count("established"), calleeEstablished = callee.Count("established");
        caller.Send("call " + calleeUri);
        if (!callee.WaitFor("ringing", number, 30000)) return false;
        callee.Send("accept");
        const bool made = callee.WaitFor("established", calleeEstablished + 1, 5000).has_value();
        return caller.WaitFor("established", callerEstablished + 1, 5000) && made;
    };
    // `who` hangs up; true when the other party's call ended too and the
    // BYE's answer came back to `who`. A BYE that went nowhere leaves the
    // other party in the call: it hangs up too, for the next call.
    auto hangUp = [&](ConsoleDriver& who, BridgeService& office, ConsoleDriver& other, int number) {
        const size_t before = answered(office, "BYE");
        who.Send("hangup");
        who.WaitFor("ended", number, 10000);
        const bool reached = other.WaitFor("ended", number, 5000).has_value();
        for (int i = 0; i < 50 && answered(office, "BYE") == before; ++i) std::this_thread::sleep_for(100ms);
        if (!reached) {
            other.Send("hangup");
            other.WaitFor("ended", number, 10000);
        }
        return reached && answered(office, "BYE") > before;
    };

    // The first call: a re-INVITE from each side, then the callee hangs up.
    const bool made = call(1);
    EXPECT_TRUE(made) << "the caller's ACK did not reach the callee" << Logs();
    ASSERT_TRUE(caller.WaitFor("established", 1, 0)) << Logs();

    // The route set each party was handed names every hop to the other: its
    // own service first, the far service last, where the phone system
    // reaches it for the other office's leg.
    const std::string farHop = std::string("@") + kFarPbxSide + ":" + std::to_string(kServiceSipPort);
    const std::optional<std::string> callerMade = HandedToLocalSide(callerOffice.Log(), "SIP/2.0 200", "INVITE");
    const std::optional<std::string> calleeMade = HandedToLocalSide(calleeOffice.Log(), "INVITE ", "INVITE");
    ASSERT_TRUE(callerMade && calleeMade) << Logs();
    const std::vector<std::string> callerRoutes = RouteSet(*callerMade, true),
                                   calleeRoutes = RouteSet(*calleeMade, false);
    for (const auto& [who, routes] : {std::pair{"caller", &callerRoutes}, std::pair{"callee", &calleeRoutes}}) {
        SCOPED_TRACE(who);
        ASSERT_FALSE(routes->empty());
        EXPECT_NE(routes->front().find("@127.0.0.1:" + std::to_string(kServiceSipPort)), std::string::npos)
            << Describe(*routes);
        EXPECT_NE(routes->back().find(farHop), std::string::npos) << Describe(*routes);
    }
    std::this_thread::sleep_for(3s);

    bool reInvited[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
        ConsoleDriver& who = side == 0 ? caller : callee;
        ConsoleDriver& other = side == 0 ? callee : caller;
        SCOPED_TRACE(side == 0 ? "re-INVITEs by the caller" : "re-INVITEs by the callee");
        const int holds = who.Count("hold"), helds = other.Count("held");
        const int established = who.Count("established"), otherEstablished = other.Count("established");
        who.Send("hold");
        if (who.WaitFor("hold", holds + 1, 5000) && other.WaitFor("held", helds + 1, 5000)) {
            who.Send("unhold");
            reInvited[side] = who.WaitFor("established", established + 1, 5000) &&
                              other.WaitFor("established", otherEstablished + 1, 5000);
        }
        EXPECT_TRUE(reInvited[side]) << Logs();
    }
    std::this_thread::sleep_for(3s);
    const bool calleeByeAnswered = hangUp(callee, calleeOffice, caller, 1);
    EXPECT_TRUE(calleeByeAnswered) << "the callee's BYE" << Logs();

    // The second call: the caller hangs up.
    EXPECT_TRUE(call(2)) << Logs();
    std::this_thread::sleep_for(3s);
    const bool callerByeAnswered = hangUp(caller, callerOffice, callee, 2);
    EXPECT_TRUE(callerByeAnswered) << "the caller's BYE" << Logs();

    // What each heard while both talked: the other, and not itself.
    struct Ear {
        const char* name;
        ConsoleDriver& driver;
        const Phone& phone;
        double hears;
    };
    std::string heardFigures;
    for (const Ear& ear : {Ear{"alice", *alice_, kAlice, kBob.hz}, Ear{"bob", *bob_, kBob, kAlice.hz}}) {
        SCOPED_TRACE(ear.name);
        const std::vector<Event> events = Events(ear.driver);
        EXPECT_EQ(ear.driver.Quit(), 0) << ear.driver.Transcript();
        const std::vector<int16_t> heard = ReadRecording(Recording(ear.phone));
        for (const Stretch& stretch : TalkingStretches(events)) {
            SCOPED_TRACE(stretch.name);
            heardFigures += std::string("\n  ") + ear.name + " heard the other in ";
            if (stretch.from < 0 || stretch.to < 0) {
                ADD_FAILURE() << "no such stretch\n" << ear.driver.Transcript();
                heardFigures += std::string("no stretch (no call) of ") + stretch.name;
                continue;
            }
            ExpectHearsOnly(heard, stretch.from, stretch.to, ear.hears, ear.phone.hz, ear.driver);
            heardFigures += std::to_string(static_cast<int>(
                                100 * ToneShare(heard, stretch.from + kSettleMs, stretch.to - 200, ear.hears))) +
                            "% of " + stretch.name;
        }
    }
    std::printf(
        "%s:\n  the caller was handed %zu route entries:%s\n  the callee %zu:%s\n  the callee saw the "
        "call made (the ACK came): %s; re-INVITEs answered: the caller's %s, the callee's %s; BYEs answered: "
        "the callee's %s, the caller's %s%s\n",
        road.name, callerRoutes.size(), Describe(callerRoutes).c_str(), calleeRoutes.size(),
        Describe(calleeRoutes).c_str(), made ? "yes" : "no", reInvited[0] ? "yes" : "no", reInvited[1] ? "yes" : "no",
        calleeByeAnswered ? "yes" : "no", callerByeAnswered ? "yes" : "no", heardFigures.c_str());
}

INSTANTIATE_TEST_SUITE_P(Offices, CallsBetweenOffices,
                         ::testing::Values(Road{"FirstOfficeCallsTheSecond", true, false},
                                           Road{"SecondOfficeCallsTheFirst", false, false},
                                           Road{"FirstOfficeCallsTheSecondOverTcp", true, true},
                                           Road{"SecondOfficeCallsTheFirstOverTcp", false, true},
                                           Road{"APhoneCallsAnotherOfItsOwnOffice", true, false, true}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
