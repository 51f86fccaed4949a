// Calls between two console drivers through Kamailio: a tone each way in
// every built-in codec, placed from either side; DTMF by each method; hold
// and unhold.
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <thread>

#include "E2eFixture.h"
#include "ToneAnalysis.h"

namespace e2e {
namespace {

constexpr double kAliceHz = 600.0;
constexpr double kBobHz = 1000.0;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Hz(double hz) { return std::to_string(static_cast<int>(hz)); }

// The words of an output line.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

class CallE2e : public E2eFixture {
protected:
    // Starts and registers alice and bob.
    void StartPair(const std::vector<std::string>& aliceOptions, const std::vector<std::string>& bobOptions) {
        ASSERT_TRUE(StartDriver(alice_, DriverSetup("alice", aliceOptions)));
        ASSERT_TRUE(StartDriver(bob_, DriverSetup("bob", bobOptions)));
        ASSERT_TRUE(Register(*alice_)) << alice_->Transcript() << KamailioLog();
        ASSERT_TRUE(Register(*bob_)) << bob_->Transcript() << KamailioLog();
    }

    // caller calls callee through the registrar; the callee accepts.
    void Connect(ConsoleDriver& caller, ConsoleDriver& callee, const std::string& calleeUser) {
        Pause(1000);  // a stretch of timeline before the call, which must stay silent
        caller.Send("call " + Uri(calleeUser));
        ASSERT_TRUE(caller.WaitFor("ok call")) << caller.Transcript();
        ASSERT_TRUE(callee.WaitFor("ringing")) << callee.Transcript() << KamailioLog();
        callee.Send("accept");
        ASSERT_TRUE(callee.WaitFor("established")) << callee.Transcript() << caller.Transcript();
        ASSERT_TRUE(caller.WaitFor("established")) << caller.Transcript() << callee.Transcript();
    }

    // Hangs up from `by`, waits for both ends and lets both drivers end,
    // which writes their recordings.
    void HangupAndQuit(ConsoleDriver& by) {
        by.Send("hangup");
        ASSERT_TRUE(alice_->WaitFor("ended")) << alice_->Transcript();
        ASSERT_TRUE(bob_->WaitFor("ended")) << bob_->Transcript();
        EXPECT_EQ(alice_->Quit(), 0) << alice_->Transcript();
        EXPECT_EQ(bob_->Quit(), 0) << bob_->Transcript();
    }

    std::unique_ptr<ConsoleDriver> alice_;
    std::unique_ptr<ConsoleDriver> bob_;
};

// ---- audio ----------------------------------------------------------------------

struct AudioCase {
    const char* codec;
    bool aliceCalls;
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.codec << (c.aliceCalls ? ", alice calls" : ", bob calls"); }

class CallAudioE2e : public CallE2e, public ::testing::WithParamInterface<AudioCase> {};

// Each side hears the other's tone, and neither hears its own, for the whole call.
TEST_P(CallAudioE2e, ToneCrossesBothWays) {
    const AudioCase& c = GetParam();
    StartPair({"--codecs", c.codec, "--tone", Hz(kAliceHz)}, {"--codecs", c.codec, "--tone", Hz(kBobHz)});
    if (HasFatalFailure()) return;
    ConsoleDriver& caller = c.aliceCalls ? *alice_ : *bob_;
    ConsoleDriver& callee = c.aliceCalls ? *bob_ : *alice_;
    Connect(caller, callee, c.aliceCalls ? "bob" : "alice");
    if (HasFatalFailure()) return;
    Pause(3000);
    HangupAndQuit(caller);
    if (HasFatalFailure()) return;

    struct Ear {
        const char* name;
        ConsoleDriver& driver;
        double hears;
        double own;
    };
    for (const Ear& ear : {Ear{"alice", *alice_, kBobHz, kAliceHz}, Ear{"bob", *bob_, kAliceHz, kBobHz}}) {
        SCOPED_TRACE(ear.name);
        const std::vector<int16_t> heard = ReadRecording(Recording(ear.name));
        const long long from = EventAt(ear.driver, "established");
        ExpectHearsOnly(heard, from, EventAt(ear.driver, "ended"), ear.hears, ear.own, ear.driver);
        EXPECT_EQ(ToneShare(heard, 0, from - 200, ear.hears, 500.0), 0.0) << "heard before the call";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CallAudioE2e,
                         ::testing::Values(AudioCase{"PCMU", true}, AudioCase{"PCMU", false}, AudioCase{"PCMA", true},
                                           AudioCase{"PCMA", false}, AudioCase{"GSM", true}, AudioCase{"GSM", false}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                             return std::string(info.param.codec) + (info.param.aliceCalls ? "_AliceCalls" : "_BobCalls");
                         });

// A sound file as the microphone: 16 kHz stereo, so the driver must mix it
// down and convert its rate; a wrong rate would move the tone.
TEST_F(CallE2e, SoundFileIsTheMicrophone) {
    constexpr double kFileHz = 800.0;
    const std::string path = dir_ + "/input.wav";
    {
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::vector<int16_t> frames(2 * 16000);  // one second, looped by the driver
        for (size_t i = 0; i < frames.size() / 2; ++i)
            frames[2 * i] = frames[2 * i + 1] =
                static_cast<int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * kFileHz * static_cast<double>(i) / 16000.0));
        sf_writef_short(file, frames.data(), 16000);
        sf_close(file);
    }
    StartPair({"--codecs", "PCMU", "--input", path}, {"--codecs", "PCMU"});
    if (HasFatalFailure()) return;
    Connect(*alice_, *bob_, "bob");
    if (HasFatalFailure()) return;
    Pause(3000);
    HangupAndQuit(*alice_);
    if (HasFatalFailure()) return;
    const std::vector<int16_t> heard = ReadRecording(Recording("bob"));
    ExpectHearsOnly(heard, EventAt(*bob_, "established"), EventAt(*bob_, "ended"), kFileHz, kFileHz / 2, *bob_);
}

// ---- one recording per call ------------------------------------------------------

// Each call's own speaker is on disk as soon as that call ends, while the
// driver goes on: it holds that call's audio from its own start, and none
// of another call's.
TEST_F(CallE2e, EachCallsSpeakerIsWrittenAsTheCallEnds) {
    StartPair({"--codecs", "PCMU", "--tone", Hz(kAliceHz)}, {"--codecs", "PCMU", "--tone", Hz(kBobHz)});
    if (HasFatalFailure()) return;
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        if (n > 1) Pause(1000);  // no stream runs on either side: the clocks sleep
        alice_->Send("call " + Uri("bob"));
        ASSERT_TRUE(alice_->WaitFor("ok call", n)) << alice_->Transcript();
        ASSERT_TRUE(bob_->WaitFor("ringing", n)) << bob_->Transcript() << KamailioLog();
        Pause(1000);  // ringing: nothing to hear yet
        bob_->Send("accept");
        ASSERT_TRUE(bob_->WaitFor("established", n)) << bob_->Transcript();
        Pause(2500);
        alice_->Send("hangup");
        ASSERT_TRUE(bob_->WaitFor("ended", n)) << bob_->Transcript();
        ASSERT_TRUE(alice_->WaitFor("ended", n)) << alice_->Transcript();

        auto recorded = bob_->Lines("recorded");
        ASSERT_EQ(recorded.size(), static_cast<size_t>(n)) << bob_->Transcript();
        EXPECT_EQ(Words(recorded.back())[1], std::to_string(n));
        const std::vector<int16_t> heard = ReadRecording(Recording("bob") + "." + std::to_string(n));
        const long long from = Field(recorded.back(), "from");
        const long long connected = EventAt(*bob_, "established", n) - from;
        const long long ended = EventAt(*bob_, "ended", n) - from;
        ASSERT_TRUE(from >= 0 && connected > 500 && ended > connected + 2000) << bob_->Transcript();
        if (n > 1) {
            EXPECT_GE(from, EventAt(*bob_, "ended", n - 1) + 800) << "the file must begin where the call's stream opened, "
                                                                 "after the idle pause, not where the clock last stood"
                                                          << bob_->Transcript();
        }
        EXPECT_GE(static_cast<long long>(heard.size()) / 8, ended - 200) << "the file runs to the call's end";
        EXPECT_EQ(ToneShare(heard, 0, connected - 200, kAliceHz, 500.0), 0.0) << "heard while ringing";
        EXPECT_GE(ToneShare(heard, connected + kSettleMs, ended - 200, kAliceHz), 0.85) << bob_->Transcript();
    }
    EXPECT_EQ(alice_->Quit(), 0) << alice_->Transcript();
    EXPECT_EQ(bob_->Quit(), 0) << bob_->Transcript();
    EXPECT_FALSE(ReadRecording(Recording("bob")).empty()) << "the whole mix is still written at quit";
}

// ---- DTMF -----------------------------------------------------------------------

struct DtmfCase {
    const char* method;
};

void PrintTo(const DtmfCase& c, std::ostream* out) { *out << c.method; }

class CallDtmfE2e : public CallE2e, public ::testing::WithParamInterface<DtmfCase> {};

// Digits sent one way and then the other arrive once each, in order, by the
// method they were sent with.
TEST_P(CallDtmfE2e, DigitsArriveOnceWithTheirMethod) {
    const char* method = GetParam().method;
    StartPair({"--codecs", "PCMU", "--dtmf", method}, {"--codecs", "PCMU", "--dtmf", method});
    if (HasFatalFailure()) return;
    Connect(*alice_, *bob_, "bob");
    if (HasFatalFailure()) return;
    Pause(500);

    struct Leg {
        ConsoleDriver& from;
        ConsoleDriver& to;
        std::string digits;
    };
    for (const Leg& leg : {Leg{*alice_, *bob_, "1#9D"}, Leg{*bob_, *alice_, "5*0"}}) {
        SCOPED_TRACE(leg.digits);
        leg.from.Send("dtmf " + leg.digits);
        ASSERT_TRUE(leg.from.WaitFor("ok dtmf")) << leg.from.Transcript();
        ASSERT_TRUE(leg.to.WaitFor("dtmf", static_cast<int>(leg.digits.size()), 20000)) << leg.to.Transcript();
        Pause(1500);  // a second report of any digit would come by now
        const std::vector<std::string> got = leg.to.Lines("dtmf");
        ASSERT_EQ(got.size(), leg.digits.size()) << leg.to.Transcript();
        for (size_t i = 0; i < got.size(); ++i) {
            const std::vector<std::string> w = Words(got[i]);  // dtmf ID METHOD DIGIT DURATION ...
            ASSERT_GE(w.size(), 5u) << got[i];
            EXPECT_EQ(w[2], method) << got[i];
            EXPECT_EQ(w[3], std::string(1, leg.digits[i])) << got[i];
            EXPECT_GT(std::atoi(w[4].c_str()), 0) << got[i];
        }
    }
    HangupAndQuit(*alice_);
}

INSTANTIATE_TEST_SUITE_P(Methods, CallDtmfE2e,
                         ::testing::Values(DtmfCase{"rfc2833"}, DtmfCase{"info"}, DtmfCase{"inband"}),
                         [](const ::testing::TestParamInfo<DtmfCase>& info) { return std::string(info.param.method); });

// ---- hold -----------------------------------------------------------------------

// Hold silences both directions; unhold brings both back.
TEST_F(CallE2e, HoldStopsTheAudioAndUnholdResumesIt) {
    StartPair({"--codecs", "PCMA", "--tone", Hz(kAliceHz)}, {"--codecs", "PCMA", "--tone", Hz(kBobHz)});
    if (HasFatalFailure()) return;
    Connect(*alice_, *bob_, "bob");
    if (HasFatalFailure()) return;
    Pause(2500);
    alice_->Send("hold");
    ASSERT_TRUE(alice_->WaitFor("hold")) << alice_->Transcript();
    ASSERT_TRUE(bob_->WaitFor("held")) << bob_->Transcript();
    Pause(2500);
    alice_->Send("unhold");
    ASSERT_TRUE(alice_->WaitFor("established", 2)) << alice_->Transcript();
    ASSERT_TRUE(bob_->WaitFor("established", 2)) << bob_->Transcript();
    Pause(2500);
    HangupAndQuit(*alice_);
    if (HasFatalFailure()) return;

    struct Ear {
        const char* name;
        ConsoleDriver& driver;
        const char* holdEvent;
        double hears;
    };
    for (const Ear& ear : {Ear{"alice", *alice_, "hold", kBobHz}, Ear{"bob", *bob_, "held", kAliceHz}}) {
        SCOPED_TRACE(ear.name);
        const std::vector<int16_t> heard = ReadRecording(Recording(ear.name));
        const long long connected = EventAt(ear.driver, "established");
        const long long held = EventAt(ear.driver, ear.holdEvent);
        const long long resumed = EventAt(ear.driver, "established", 2);
        const long long ended = EventAt(ear.driver, "ended");
        ASSERT_TRUE(connected > 0 && held > connected && resumed > held && ended > resumed) << ear.driver.Transcript();
        EXPECT_GE(ToneShare(heard, connected + kSettleMs, held - 300, ear.hears), 0.85) << "before hold";
        EXPECT_LE(ToneShare(heard, held + kSettleMs, resumed - 300, ear.hears, 500.0), 0.05) << "on hold";
        EXPECT_GE(ToneShare(heard, resumed + kSettleMs, ended - 200, ear.hears), 0.85) << "after unhold";
    }
}

// Between calls a registered driver's media threads and its sound clock sleep
// until there is work: they wake for a call and go back to sleep after it.
TEST_F(CallE2e, MediaThreadsSleepBeforeAndAfterACall) {
    ASSERT_NO_FATAL_FAILURE(StartPair({"--tone", Hz(kAliceHz)}, {"--tone", Hz(kBobHz)}));
    const std::vector<std::string> threads{"RTP reader", "RTCP reader", "media timer", "console clock"};
    auto expectAsleep = [&](const char* when) {
        std::vector<uint64_t> before;
        for (const auto& t : threads) before.push_back(alice_->WakeUps(t));
        Pause(1000);
        for (size_t i = 0; i < threads.size(); ++i)
            EXPECT_LE(alice_->WakeUps(threads[i]) - before[i], 2u) << threads[i] << " woke " << when;
    };
    Pause(300);
    expectAsleep("before the call");

    ASSERT_NO_FATAL_FAILURE(Connect(*alice_, *bob_, "bob"));
    const uint64_t ticks = alice_->WakeUps("media timer");
    // 25 packets are due in half a second; a loaded machine may serve a few
    // in one wake-up, so wait for the count rather than judge a fixed span.
    bool ticking = false;
    for (int i = 0; i < 50 && !ticking; ++i) {
        Pause(100);
        ticking = alice_->WakeUps("media timer") > ticks + 20;
    }
    EXPECT_TRUE(ticking) << "the call's send ticks run";

    bob_->Send("hangup");
    ASSERT_TRUE(alice_->WaitFor("ended")) << alice_->Transcript();
    ASSERT_TRUE(bob_->WaitFor("ended")) << bob_->Transcript();
    Pause(300);
    expectAsleep("after the call");
    EXPECT_EQ(alice_->Quit(), 0) << alice_->Transcript();
    EXPECT_EQ(bob_->Quit(), 0) << bob_->Transcript();
}

}  // namespace
}  // namespace e2e
