// A call of the phone engine on the machine's sound devices (PortAudio
// through ALSA's PulseAudio plugin to a private sound server), as it runs on
// a desktop. Alice's driver uses the real devices: what is played into the
// server's microphone feed must reach bob, and bob's tone must come out of
// the server's speaker; her ring and tones play on the server too. Bob is a
// driver with the clocked in-memory devices, speaking a tone of his own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "SoundServer.h"
#include "app/core/PhoneErrors.h"
#include "tests/e2e/E2eFixture.h"

namespace {

using e2e::ConsoleDriver;

constexpr double kMicHz = 700;   // played into alice's microphone
constexpr double kBobHz = 1100;  // bob's own tone

class SoundServerCall : public e2e::E2eFixture {
protected:
    void SetUp() override {
        if (!server_.Start()) GTEST_SKIP() << "no sound server could be started here: " << server_.error();
        E2eFixture::SetUp();
    }
    // The drivers end before the registrar they use and the folder they write.
    void TearDown() override {
        bob_.reset();
        alice_.reset();
        feeder_.Stop();
        E2eFixture::TearDown();
    }

    // Plays alice's tone into the server's microphone feed from now on.
    bool FeedMicrophone() {
        const std::string fed = server_.dir() + "/mic.raw";
        return audiotest::WriteRaw(fed, audiotest::SineSamples(kMicHz, 30000)) && feeder_.Start(false, "micsrc", fed);
    }

    // Records a sink's monitor into path, from the moment the server delivers.
    static bool Record(audiotest::Pacat& recorder, const std::string& monitor, const std::string& path) {
        if (recorder.Start(true, monitor, path) && audiotest::RecordingGrows(path, 100)) return true;
        ADD_FAILURE() << monitor << " records nothing";
        return false;
    }

    // Alice on the sound devices given ("playback,capture,ringing" ids; empty:
    // the default), bob speaking his tone on the in-memory devices.
    bool StartAliceAndBob(const std::string& aliceDevices) {
        return StartPhoneDriver(alice_, TEVRA_PHONE_CONSOLE_DRIVER, "alice", {"--sound-devices", aliceDevices}) &&
               StartPhoneDriver(bob_, TEVRA_PHONE_CONSOLE_DRIVER, "bob", {"--tone", std::to_string(kBobHz)});
    }

    // Alice calls bob, and he answers.
    bool AliceCallsBobAndHeAnswers() {
        alice_->Send("call 0 " + Uri("bob"));
        if (!Sees(*bob_, "call line 0 state RingingIn remote alice")) return false;
        bob_->Send("accept 0");
        return Sees(*alice_, "call line 0 state Connected");
    }

    void ExpectBothEndNormally() {
        EXPECT_EQ(alice_->Quit(), 0) << alice_->Transcript();
        EXPECT_EQ(bob_->Quit(), 0) << bob_->Transcript();
    }

    // Milliseconds of the recording in which hz is heard.
    static double HeardMs(const std::vector<int16_t>& samples, double hz, double minAmplitude = 1500.0) {
        const long long ms = static_cast<long long>(samples.size() / 8);
        return e2e::ToneShare(samples, 0, ms, hz, minAmplitude) * static_cast<double>(ms);
    }

    // With limit 0: the median level above 2.4 kHz in 10 ms windows of
    // [fromMs, toMs); otherwise the share of those windows above limit.
    static double HighBandShare(const std::vector<int16_t>& samples, long long fromMs, long long toMs, double limit) {
        // A windowed-sinc high-pass of 63 taps.
        constexpr int kTaps = 63;
        constexpr double kCut = 2400.0 / 8000;
        double taps[kTaps];
        for (int i = 0; i < kTaps; ++i) {
            const double m = i - (kTaps - 1) / 2.0;
            const double low = m == 0 ? 2 * kCut : std::sin(2 * std::numbers::pi * kCut * m) / (std::numbers::pi * m);
            taps[i] = -low * (0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (kTaps - 1)));
        }
        taps[(kTaps - 1) / 2] += 1.0;
        std::vector<double> levels;
        for (long long ms = std::max<long long>(fromMs, 8);
             ms + 10 <= toMs && (ms + 10) * 8 <= static_cast<long long>(samples.size()); ms += 10) {
            double sum = 0;
            for (long long n = ms * 8; n < (ms + 10) * 8; ++n) {
                double y = 0;
                for (int k = 0; k < kTaps; ++k) y += taps[k] * samples[static_cast<size_t>(n - k)];
                sum += y * y;
            }
            levels.push_back(std::sqrt(sum / 80));
        }
        if (levels.empty()) return 0.0;
        if (limit <= 0) {
            std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2), levels.end());
            return levels[levels.size() / 2];
        }
        return static_cast<double>(std::count_if(levels.begin(), levels.end(), [&](double l) { return l > limit; })) /
               static_cast<double>(levels.size());
    }

    audiotest::SoundServer server_;
    audiotest::Pacat feeder_;
    std::unique_ptr<ConsoleDriver> alice_, bob_;
};

TEST_F(SoundServerCall, CarriesTheMicrophoneToThePeerAndThePeerToTheSpeaker) {
    const std::string speaker = dir_ + "/speaker.raw";
    audiotest::Pacat recorder;
    ASSERT_TRUE(Record(recorder, "spk.monitor", speaker));
    ASSERT_TRUE(FeedMicrophone());

    ASSERT_TRUE(StartAliceAndBob(",,"));
    ASSERT_TRUE(AliceCallsBobAndHeAnswers());
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    bob_->Send("hangup 0");
    ASSERT_TRUE(Sees(*alice_, "call line 0 state Ended remote"));
    auto bobHeard = bob_->WaitFor("recorded 0", 1, 20000);
    ASSERT_TRUE(bobHeard) << bob_->Transcript();
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 300));
    recorder.Stop();
    feeder_.Stop();

    // Bob heard alice's microphone, the tone played into the server.
    const std::vector<int16_t> atBob = e2e::ReadRecording(bobHeard->substr(bobHeard->rfind(' ') + 1));
    const long long bobMs = static_cast<long long>(atBob.size() / 8);
    // The call talked for 4.5 s; a fresh sound server's capture takes about
    // a second to deliver, so the last 2.5 s are judged.
    ASSERT_GT(bobMs, 4000) << bob_->Transcript();
    EXPECT_GE(e2e::ToneShare(atBob, bobMs - 2700, bobMs - 200, kMicHz), 0.85)
        << "bob did not hear alice's microphone\n" << alice_->Transcript();
    EXPECT_LE(e2e::ToneShare(atBob, bobMs - 2700, bobMs - 200, kBobHz, 500.0), 0.05);

    // Alice's speaker played bob's tone, and it left through the server.
    const std::vector<int16_t> out = audiotest::ReadRaw(speaker);
    EXPECT_GE(HeardMs(out, kBobHz), 3000.0) << "bob's tone did not come out of the speaker\n" << alice_->Transcript();
    EXPECT_LE(HeardMs(out, kMicHz, 500.0), 300.0) << "alice's own microphone came out of her speaker";

    ExpectBothEndNormally();
}

TEST_F(SoundServerCall, RingPlaysOnTheRingingDeviceAndTonesOnThePlaybackDevice) {
    // The server's second sink is alice's ringing device, chosen by the id
    // Preferences stores; the speaker sink is her playback device.
    const std::string speaker = dir_ + "/speaker.raw";
    const std::string ringer = dir_ + "/ringer.raw";
    audiotest::Pacat speakerRecorder, ringerRecorder;
    ASSERT_TRUE(Record(speakerRecorder, "spk.monitor", speaker));
    ASSERT_TRUE(Record(ringerRecorder, "micsrc.monitor", ringer));

    ASSERT_TRUE(StartAliceAndBob(",PulseAudio/spk,PulseAudio/micsrc"));

    // The ring of an incoming call: a warble of 1000 and 1250 Hz, 1.2 s in every 3.2 s.
    bob_->Send("call 0 " + Uri("alice"));
    ASSERT_TRUE(Sees(*alice_, "call line 0 state RingingIn remote bob"));
    const size_t ringFrom = audiotest::FileBytes(ringer) / 2;
    const size_t quietFrom = audiotest::FileBytes(speaker) / 2;
    alice_->Send("ring 0");
    ASSERT_TRUE(Sees(*alice_, "ok ring"));
    ASSERT_TRUE(audiotest::RecordingGrows(ringer, 3500));
    alice_->Send("stoptone 0");
    bob_->Send("hangup 0");
    ASSERT_TRUE(Sees(*alice_, "call line 0 state Ended remote"));

    // The dial tone, 350 + 440 Hz, on the playback device.
    const size_t dialFrom = audiotest::FileBytes(speaker) / 2;
    alice_->Send("dialtone 1");
    ASSERT_TRUE(Sees(*alice_, "ok dialtone"));
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 2000));
    alice_->Send("stoptone 1");
    ASSERT_TRUE(Sees(*alice_, "ok stoptone", 2));
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 300));
    speakerRecorder.Stop();
    ringerRecorder.Stop();

    const std::vector<int16_t> atSpeaker = audiotest::ReadRaw(speaker);
    const std::vector<int16_t> atRinger = audiotest::ReadRaw(ringer);
    ASSERT_GT(atSpeaker.size(), dialFrom);
    ASSERT_GT(atRinger.size(), ringFrom);
    const std::vector<int16_t> ring(atRinger.begin() + static_cast<long>(ringFrom), atRinger.end());
    const std::vector<int16_t> quiet(atSpeaker.begin() + static_cast<long>(quietFrom),
                                     atSpeaker.begin() + static_cast<long>(dialFrom));
    const std::vector<int16_t> dial(atSpeaker.begin() + static_cast<long>(dialFrom), atSpeaker.end());
    // Each 100 ms block of the warble holds half of each frequency.
    EXPECT_GE(HeardMs(ring, 1000, 700.0), 500.0) << "no ring on the ringing device\n" << alice_->Transcript();
    EXPECT_GE(HeardMs(ring, 1250, 700.0), 500.0) << "no ring on the ringing device\n" << alice_->Transcript();
    EXPECT_LE(HeardMs(quiet, 1000, 700.0), 100.0) << "the ring also came out of the speaker";
    EXPECT_GE(HeardMs(dial, 350, 700.0), 1000.0) << "no dial tone on the playback device\n" << alice_->Transcript();
    EXPECT_GE(HeardMs(dial, 440, 700.0), 1000.0) << "no dial tone on the playback device\n" << alice_->Transcript();

    ExpectBothEndNormally();
}

TEST_F(SoundServerCall, DevicesThatVanishDuringACallAreToldOnceAndNeitherEndNorHangIt) {
    ASSERT_TRUE(FeedMicrophone());
    ASSERT_TRUE(StartAliceAndBob(",,"));
    ASSERT_TRUE(AliceCallsBobAndHeAnswers());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    const std::string noSound = "error " + std::to_string(kPhoneErrSoundDeviceGone);
    EXPECT_EQ(alice_->Count(noSound), 0) << alice_->Transcript();

    // The speaker and the microphone go, as an unplugged headset does: the
    // window says so once, however many of the call's devices went.
    feeder_.Stop();
    std::string why;
    ASSERT_TRUE(server_.Pactl({"unload-module", "module-null-sink"}, &why)) << why;
    EXPECT_TRUE(Sees(*alice_, noSound));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));

    // The call is still up and answers: held and taken back.
    alice_->Send("hold 0");
    ASSERT_TRUE(Sees(*alice_, "call line 0 state OnHold"));
    alice_->Send("unhold 0");
    ASSERT_TRUE(Sees(*alice_, "call line 0 state Connected", 2));
    alice_->Send("hangup 0");
    ASSERT_TRUE(Sees(*alice_, "call line 0 state EndedLocally"));
    ASSERT_TRUE(Sees(*bob_, "call line 0 state Ended remote"));
    // Alice's program stops its dead streams and ends normally, and its log
    // says what happened to the devices.
    EXPECT_EQ(alice_->Count(noSound), 1) << alice_->Transcript();
    ExpectBothEndNormally();
    const std::string log = siptest::ReadFile(dir_ + "/alice.err");
    EXPECT_NE(log.find("stopped: the device is gone or failed"), std::string::npos) << log;
}

// The speaker alice chose goes while her call, a tone and the ring play on
// it, fifty times over; now and then she holds and resumes, which starts her
// speaker again. Her program neither crashes nor hangs, tells each loss, and
// the call goes on with the default speaker.
TEST_F(SoundServerCall, AChosenSpeakerThatVanishesFiftyTimesLeavesTheCallOnTheDefaultOne) {
#if defined(__SANITIZE_THREAD__)
    // A stream on a device that vanishes is ended by cancelling PortAudio's
    // thread, which ThreadSanitizer cannot outlive; its build stops streams
    // instead, and a stop on a device vanishing at that moment waits for
    // good. The default and AddressSanitizer builds run this.
    GTEST_SKIP() << "streams are stopped, not aborted, under ThreadSanitizer";
#endif
    const std::string speaker = dir_ + "/speaker.raw";
    audiotest::Pacat recorder;
    ASSERT_TRUE(Record(recorder, "spk.monitor", speaker));
    ASSERT_TRUE(StartAliceAndBob(",,"));
    ASSERT_TRUE(AliceCallsBobAndHeAnswers());

    int replies = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string module;
        ASSERT_TRUE(server_.Pactl({"load-module", "module-null-sink", "sink_name=gone"}, &module)) << module;
        alice_->Send("sound ,PulseAudio/gone,PulseAudio/gone");
        alice_->Send("dialtone 1");
        alice_->Send("ring 2");
        ASSERT_TRUE(Sees(*alice_, "ok ring", round + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string why;
        ASSERT_TRUE(server_.Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))}, &why)) << why;
        if (round % 10 == 9) {
            alice_->Send("hold 0");
            ASSERT_TRUE(Sees(*alice_, "call line 0 state OnHold", round / 10 + 1));
            alice_->Send("unhold 0");
            ASSERT_TRUE(Sees(*alice_, "call line 0 state Connected", round / 10 + 2));
        }
        alice_->Send("stoptone 1");
        alice_->Send("stats");
        ASSERT_TRUE(Sees(*alice_, "stats", ++replies)) << "alice stopped answering";
    }

    // Bob's tone comes out of the default speaker: the call went on there.
    const size_t from = audiotest::FileBytes(speaker) / 2;
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 3000));
    recorder.Stop();
    const std::vector<int16_t> all = audiotest::ReadRaw(speaker);
    ASSERT_GT(all.size(), from);
    const std::vector<int16_t> after(all.begin() + static_cast<long>(from), all.end());
    EXPECT_GE(HeardMs(after, kBobHz), 2000.0) << "the call went silent\n" << alice_->Transcript();

    alice_->Send("hangup 0");
    ASSERT_TRUE(Sees(*alice_, "call line 0 state EndedLocally"));
    ASSERT_TRUE(Sees(*bob_, "call line 0 state Ended remote"));
    ExpectBothEndNormally();
    // A stream left on a vanished sink loops in PortAudio's error path,
    // writing an error line each time round: gigabytes within minutes.
    EXPECT_LT(audiotest::FileBytes(dir_ + "/alice.err"), 10u << 20) << "alice's error output runs away";
}

// A second call rings in during a call: the ring plays over the call's sound
// on the same speaker, and from its first burst on it is the ring alone,
// without crackle. A second playback stream of ours on that sink that ran
// dry on every block came out chopped into broadband crackle.
TEST_F(SoundServerCall, TheRingOverALiveCallStartsClean) {
    const std::string speaker = dir_ + "/speaker.raw";
    audiotest::Pacat recorder;
    ASSERT_TRUE(Record(recorder, "spk.monitor", speaker));
    ASSERT_TRUE(StartAliceAndBob(",,"));
    std::unique_ptr<ConsoleDriver> carol;
    ASSERT_TRUE(StartPhoneDriver(carol, TEVRA_PHONE_CONSOLE_DRIVER, "carol", {"--tone", "400"}));
    ASSERT_TRUE(AliceCallsBobAndHeAnswers());
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 2500));

    carol->Send("call 0 " + Uri("alice"));
    ASSERT_TRUE(Sees(*alice_, "call line 1 state RingingIn remote carol"));
    const size_t from = audiotest::FileBytes(speaker) / 2;
    alice_->Send("ring 1");
    ASSERT_TRUE(Sees(*alice_, "ok ring"));
    // The ring's first two bursts: 1.2 s of warble in every 3.2 s.
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 5500));
    alice_->Send("stoptone 1");
    recorder.Stop();
    carol->Send("hangup 0");
    alice_->Send("hangup 0");
    ASSERT_TRUE(Sees(*alice_, "call line 0 state EndedLocally"));

    const std::vector<int16_t> all = audiotest::ReadRaw(speaker);
    ASSERT_GT(all.size(), from + 8 * 5000);
    const std::vector<int16_t> call(all.begin() + static_cast<long>(from) - 8 * 2000,
                                    all.begin() + static_cast<long>(from));
    const std::vector<int16_t> ring(all.begin() + static_cast<long>(from), all.end());
    // Where the ring begins: its first 10 ms with the warble's tones.
    long long startMs = -1;
    for (long long ms = 0; ms + 10 < static_cast<long long>(ring.size() / 8) && startMs < 0; ms += 10) {
        const int16_t* block = ring.data() + ms * 8;
        if (e2e::ToneLevel(block, 80, 1000) > 1500.0 * 1500.0 / 4 ||
            e2e::ToneLevel(block, 80, 1250) > 1500.0 * 1500.0 / 4)
            startMs = ms;
    }
    ASSERT_GE(startMs, 0) << "no ring over the call\n" << alice_->Transcript();
    ASSERT_GT(static_cast<long long>(ring.size() / 8), startMs + 4500) << alice_->Transcript();

    // Crackle is what neither the ring nor the call has: sound above 2.4 kHz.
    const double quiet = HighBandShare(call, 0, static_cast<long long>(call.size() / 8), 0.0);
    const double floor = std::max(60.0, 4 * quiet);
    EXPECT_LE(HighBandShare(ring, startMs, startMs + 4400, floor), 0.05)
        << "the ring crackles (the call alone: " << quiet << ")\n"
        << alice_->Transcript();
    // The warble itself comes through: half of each 100 ms is 1000 Hz, half 1250 Hz.
    EXPECT_GE(e2e::ToneShare(ring, startMs, startMs + 500, 1000, 1500.0), 0.8);
    EXPECT_GE(e2e::ToneShare(ring, startMs, startMs + 500, 1250, 1500.0), 0.8);
    EXPECT_GE(e2e::ToneShare(ring, startMs + 3200, startMs + 3700, 1000, 1500.0), 0.8);
    // And the call's own sound goes on under it.
    EXPECT_GE(e2e::ToneShare(ring, startMs, startMs + 4400, kBobHz), 0.85);
    ExpectBothEndNormally();
}

}  // namespace
