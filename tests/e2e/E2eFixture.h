#pragma once
// Kamailio on a free loopback port with digest authentication and two
// console drivers, alice and bob, each with its own free SIP port and RTP
// port range, recording what it hears.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../sip/SipTestPeers.h"
#include "ConsoleDriver.h"
#include "ToneAnalysis.h"
#include "platform/Log.h"
#include "tests/support/FreeUdpPorts.h"

namespace e2e {

inline constexpr const char* kPassword = "e2e-secret";
// Media starts a little after the signalling event; leave it room.
inline constexpr long long kSettleMs = 700;

// Speaker timeline position of the count-th event line starting with words;
// -1 when none came.
inline long long EventAt(ConsoleDriver& d, const std::string& words, int count = 1) {
    auto line = d.WaitFor(words, count, 1000);
    return line ? Field(*line, "at") : -1;
}

// A call heard from `from` to `to` on a speaker's timeline: after the media
// settled, `hears` in most 100 ms blocks and `other` in hardly any.
inline void ExpectHearsOnly(const std::vector<int16_t>& heard, long long from, long long to, double hears,
                            double other, const ConsoleDriver& driver) {
    ASSERT_GT(to - from, 2000) << driver.Transcript();
    EXPECT_GE(ToneShare(heard, from + kSettleMs, to - 200, hears), 0.85) << driver.Transcript();
    EXPECT_LE(ToneShare(heard, from + kSettleMs, to - 200, other, 500.0), 0.05);
}

struct DriverSetup {
    DriverSetup(std::string u, std::vector<std::string> e = {}, std::string p = kPassword)
        : user(std::move(u)), extra(std::move(e)), password(std::move(p)) {}
    std::string user;
    std::vector<std::string> extra;  // more options: codecs, DTMF methods, microphone
    std::string password;
};

class E2eFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        registrarPort_ = siptest::FreePort();
        ASSERT_GT(registrarPort_, 0);
        ASSERT_TRUE(siptest::StartKamailio(kamailio_, registrarPort_, kPassword, dir_)) << kamailio_.Log();
    }

    // A failed test keeps its folder (recordings, driver and registrar logs).
    void TearDown() override {
        StopKamailio();
        if (!HasFailure() && !dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Stop ends Kamailio's whole process group, its workers included.
    void StopKamailio() { kamailio_.Stop(); }

    // Starts a driver for setup.user; false (with a test failure) when it does not come up.
    bool StartDriver(std::unique_ptr<ConsoleDriver>& driver, const DriverSetup& setup) {
        return StartOnFreePorts(driver, setup.user, std::string(), [&](int sipPort, int rtp) {
            std::vector<std::string> options{"--user", setup.user, "--password", setup.password, "--domain",
                                             Domain(), "--sip-port", std::to_string(sipPort), "--rtp-ports",
                                             std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--expires", "60",
                                             "--output", Recording(setup.user)};
            options.insert(options.end(), setup.extra.begin(), setup.extra.end());
            return options;
        });
    }

    // Starts program (this build's call-engine driver when empty) for user
    // with the options made for a free SIP port and the first of 20 free RTP
    // ports; false (with a test failure) when it does not come up.
    bool StartOnFreePorts(std::unique_ptr<ConsoleDriver>& driver, const std::string& user, const std::string& program,
                          const std::function<std::vector<std::string>(int sipPort, int rtp)>& options) {
        // Ports are checked free, but a test running beside this one may take
        // one before the driver binds it; a driver that cannot start gets
        // fresh ports, and only the last attempt's failure counts.
        for (int attempt = 1;; ++attempt) {
            int sipPort = siptest::FreePort();
            int rtp = testsupport::FreeUdpPortRun(20);
            if (sipPort <= 0 || rtp <= 0) {
                ADD_FAILURE() << "no free ports";
                return false;
            }
            driver = std::make_unique<ConsoleDriver>();
            if (!program.empty()) driver->SetProgram(program);
            if (driver->Start(options(sipPort, rtp), dir_ + "/" + user + ".err")) return true;
            if (attempt == 3) {
                ADD_FAILURE() << user << " did not start\n" << driver->Transcript();
                return false;
            }
        }
    }

    // Starts a phone-engine driver (program) for user on free ports, keeping
    // its recordings in a folder of its own, and logs it in at the registrar;
    // false (with a test failure) when it does not come up or register.
    bool StartPhoneDriver(std::unique_ptr<ConsoleDriver>& driver, const std::string& program, const std::string& user,
                          const std::vector<std::string>& extra) {
        const std::string records = dir_ + "/" + user;
        std::filesystem::create_directories(records);
        const bool up = StartOnFreePorts(driver, user, program, [&](int sipPort, int rtp) {
            std::vector<std::string> options{"--sip-port", std::to_string(sipPort), "--rtp-ports",
                                             std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--record-dir",
                                             records, "--codecs", "PCMU"};
            options.insert(options.end(), extra.begin(), extra.end());
            return options;
        });
        if (!up) return false;
        driver->Send("login 127.0.0.1 " + std::to_string(registrarPort_) + " " + user + " " + kPassword);
        if (!driver->WaitFor("status 4", 1, 20000)) {
            ADD_FAILURE() << user << " did not register\n" << driver->Transcript() << KamailioLog();
            return false;
        }
        return true;
    }

    // Waits for a driver's line; false (with a test failure and the driver's
    // transcript) when it does not come.
    static bool Sees(ConsoleDriver& driver, const std::string& words, int count = 1) {
        if (driver.WaitFor(words, count, 20000)) return true;
        ADD_FAILURE() << "never saw \"" << words << "\" (" << count << ")\n" << driver.Transcript();
        return false;
    }

    // Registers and waits for the registrar's answer; true when registered.
    static bool Register(ConsoleDriver& driver) {
        driver.Send("register");
        auto line = driver.WaitFor("registered", 1, 20000);
        return line.has_value();
    }

    std::string Domain() const { return "127.0.0.1:" + std::to_string(registrarPort_); }
    std::string Uri(const std::string& user) const { return "sip:" + user + "@" + Domain(); }
    std::string Recording(const std::string& user) const { return dir_ + "/" + user + ".wav"; }
    std::string KamailioLog() const { return kamailio_.Log(); }

    std::string dir_;
    int registrarPort_ = 0;
    siptest::ChildProcess kamailio_;
};

// The fixture with every log line the program writes kept, for a test that
// reads what the engine logged between two moments.
class LogKeepingE2eFixture : public E2eFixture {
protected:
    void SetUp() override {
        E2eFixture::SetUp();
        if (HasFatalFailure()) return;
        platform::SetLogSink([this](int, const std::string& line) {
            std::lock_guard guard(logLock_);
            log_.push_back(line);
        });
    }
    void TearDown() override {
        platform::SetLogSink(nullptr);
        E2eFixture::TearDown();
    }

    // The log lines written since mark, joined.
    std::string LogSince(size_t mark) {
        std::lock_guard guard(logLock_);
        std::string text;
        for (size_t i = mark; i < log_.size(); ++i) text += log_[i];
        return text;
    }
    size_t LogMark() {
        std::lock_guard guard(logLock_);
        return log_.size();
    }

private:
    std::mutex logLock_;
    std::vector<std::string> log_;
};

}  // namespace e2e
