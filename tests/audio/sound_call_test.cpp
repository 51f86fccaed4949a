// A call of the phone engine on the machine's sound devices (PortAudio
// through ALSA's PulseAudio plugin to a private sound server), as it runs on
// a desktop. Alice's driver uses the real devices: what is played into the
// server's microphone feed must reach bob, and bob's tone must come out of
// the server's speaker; her ring and tones play on the server too. Bob is a
// driver with the clocked in-memory devices, speaking a tone of his own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "SoundServer.h"
#include "tests/e2e/E2eFixture.h"

namespace {

using e2e::ConsoleDriver;

constexpr double kMicHz = 700;   // played into alice's microphone
constexpr double kBobHz = 1100;  // bob's own tone

std::vector<int16_t> Sine(double hz, int ms) {
    std::vector<int16_t> s(static_cast<size_t>(ms) * 8);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 8000));
    return s;
}

class SoundServerCall : public e2e::E2eFixture {
protected:
    void SetUp() override {
        if (!server_.Start()) GTEST_SKIP() << "no sound server could be started here: " << server_.error();
        E2eFixture::SetUp();
    }

    // A phone driver for user, logged in; extra options choose its sound.
    bool StartPhone(std::unique_ptr<ConsoleDriver>& driver, const std::string& user,
                    const std::vector<std::string>& extra) {
        const std::string records = dir_ + "/" + user;
        std::filesystem::create_directories(records);
        const bool up = StartOnFreePorts(driver, user, TEVRA_PHONE_CONSOLE_DRIVER, [&](int sipPort, int rtp) {
            std::vector<std::string> options{"--sip-port", std::to_string(sipPort), "--rtp-ports",
                                             std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--record-dir",
                                             records, "--codecs", "PCMU"};
            options.insert(options.end(), extra.begin(), extra.end());
            return options;
        });
        if (!up) return false;
        driver->Send("login 127.0.0.1 " + std::to_string(registrarPort_) + " " + user + " " + e2e::kPassword);
        if (!driver->WaitFor("status 4", 1, 20000)) {
            ADD_FAILURE() << user << " did not register\n" << driver->Transcript() << KamailioLog();
            return false;
        }
        return true;
    }

    static bool Sees(ConsoleDriver& d, const std::string& words, int count = 1) {
        if (d.WaitFor(words, count, 20000)) return true;
        ADD_FAILURE() << "never saw \"" << words << "\" (" << count << ")\n" << d.Transcript();
        return false;
    }

    // Milliseconds of the recording in which hz is heard.
    static double HeardMs(const std::vector<int16_t>& samples, double hz, double minAmplitude = 1500.0) {
        const long long ms = static_cast<long long>(samples.size() / 8);
        return e2e::ToneShare(samples, 0, ms, hz, minAmplitude) * static_cast<double>(ms);
    }

    audiotest::SoundServer server_;
};

TEST_F(SoundServerCall, CarriesTheMicrophoneToThePeerAndThePeerToTheSpeaker) {
    const std::string fed = server_.dir() + "/mic.raw";
    const std::string speaker = dir_ + "/speaker.raw";
    ASSERT_TRUE(audiotest::WriteRaw(fed, Sine(kMicHz, 30000)));
    audiotest::Pacat recorder, feeder;
    ASSERT_TRUE(recorder.Start(true, "spk.monitor", speaker));
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 100)) << "the speaker's monitor records nothing";
    ASSERT_TRUE(feeder.Start(false, "micsrc", fed));

    std::unique_ptr<ConsoleDriver> alice, bob;
    ASSERT_TRUE(StartPhone(alice, "alice", {"--sound-devices", ",,"}));
    ASSERT_TRUE(StartPhone(bob, "bob", {"--tone", std::to_string(kBobHz)}));

    alice->Send("call 0 " + Uri("bob"));
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice"));
    bob->Send("accept 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state Connected"));
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    bob->Send("hangup 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state Ended remote"));
    auto bobHeard = bob->WaitFor("recorded 0", 1, 20000);
    ASSERT_TRUE(bobHeard) << bob->Transcript();
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 300));
    recorder.Stop();
    feeder.Stop();

    // Bob heard alice's microphone, the tone played into the server.
    const std::vector<int16_t> atBob = e2e::ReadRecording(bobHeard->substr(bobHeard->rfind(' ') + 1));
    const long long bobMs = static_cast<long long>(atBob.size() / 8);
    // The call talked for 4.5 s; a fresh sound server's capture takes about
    // a second to deliver, so the last 2.5 s are judged.
    ASSERT_GT(bobMs, 4000) << bob->Transcript();
    EXPECT_GE(e2e::ToneShare(atBob, bobMs - 2700, bobMs - 200, kMicHz), 0.85)
        << "bob did not hear alice's microphone\n" << alice->Transcript();
    EXPECT_LE(e2e::ToneShare(atBob, bobMs - 2700, bobMs - 200, kBobHz, 500.0), 0.05);

    // Alice's speaker played bob's tone, and it left through the server.
    const std::vector<int16_t> out = audiotest::ReadRaw(speaker);
    EXPECT_GE(HeardMs(out, kBobHz), 3000.0) << "bob's tone did not come out of the speaker\n" << alice->Transcript();
    EXPECT_LE(HeardMs(out, kMicHz, 500.0), 300.0) << "alice's own microphone came out of her speaker";

    EXPECT_EQ(alice->Quit(), 0) << alice->Transcript();
    EXPECT_EQ(bob->Quit(), 0) << bob->Transcript();
}

TEST_F(SoundServerCall, RingPlaysOnTheRingingDeviceAndTonesOnThePlaybackDevice) {
    // The server's second sink is alice's ringing device, chosen by the id
    // Preferences stores; the speaker sink is her playback device.
    const std::string speaker = dir_ + "/speaker.raw";
    const std::string ringer = dir_ + "/ringer.raw";
    audiotest::Pacat speakerRecorder, ringerRecorder;
    ASSERT_TRUE(speakerRecorder.Start(true, "spk.monitor", speaker));
    ASSERT_TRUE(ringerRecorder.Start(true, "micsrc.monitor", ringer));
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 100)) << "the speaker's monitor records nothing";
    ASSERT_TRUE(audiotest::RecordingGrows(ringer, 100)) << "the ringer's monitor records nothing";

    std::unique_ptr<ConsoleDriver> alice, bob;
    ASSERT_TRUE(StartPhone(alice, "alice", {"--sound-devices", ",PulseAudio/spk,PulseAudio/micsrc"}));
    ASSERT_TRUE(StartPhone(bob, "bob", {"--tone", std::to_string(kBobHz)}));

    // The ring of an incoming call: a warble of 1000 and 1250 Hz, 1.2 s in every 3.2 s.
    bob->Send("call 0 " + Uri("alice"));
    ASSERT_TRUE(Sees(*alice, "call line 0 state RingingIn remote bob"));
    const size_t ringFrom = audiotest::FileBytes(ringer) / 2;
    const size_t quietFrom = audiotest::FileBytes(speaker) / 2;
    alice->Send("ring 0");
    ASSERT_TRUE(Sees(*alice, "ok ring"));
    ASSERT_TRUE(audiotest::RecordingGrows(ringer, 3500));
    alice->Send("stoptone 0");
    bob->Send("hangup 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state Ended remote"));

    // The dial tone, 350 + 440 Hz, on the playback device.
    const size_t dialFrom = audiotest::FileBytes(speaker) / 2;
    alice->Send("dialtone 1");
    ASSERT_TRUE(Sees(*alice, "ok dialtone"));
    ASSERT_TRUE(audiotest::RecordingGrows(speaker, 2000));
    alice->Send("stoptone 1");
    ASSERT_TRUE(Sees(*alice, "ok stoptone", 2));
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
    EXPECT_GE(HeardMs(ring, 1000, 700.0), 500.0) << "no ring on the ringing device\n" << alice->Transcript();
    EXPECT_GE(HeardMs(ring, 1250, 700.0), 500.0) << "no ring on the ringing device\n" << alice->Transcript();
    EXPECT_LE(HeardMs(quiet, 1000, 700.0), 100.0) << "the ring also came out of the speaker";
    EXPECT_GE(HeardMs(dial, 350, 700.0), 1000.0) << "no dial tone on the playback device\n" << alice->Transcript();
    EXPECT_GE(HeardMs(dial, 440, 700.0), 1000.0) << "no dial tone on the playback device\n" << alice->Transcript();

    EXPECT_EQ(alice->Quit(), 0) << alice->Transcript();
    EXPECT_EQ(bob->Quit(), 0) << bob->Transcript();
}

TEST_F(SoundServerCall, DevicesThatVanishDuringACallNeitherEndNorHangIt) {
    const std::string fed = server_.dir() + "/mic.raw";
    ASSERT_TRUE(audiotest::WriteRaw(fed, Sine(kMicHz, 30000)));
    audiotest::Pacat feeder;
    ASSERT_TRUE(feeder.Start(false, "micsrc", fed));

    std::unique_ptr<ConsoleDriver> alice, bob;
    ASSERT_TRUE(StartPhone(alice, "alice", {"--sound-devices", ",,"}));
    ASSERT_TRUE(StartPhone(bob, "bob", {"--tone", std::to_string(kBobHz)}));
    alice->Send("call 0 " + Uri("bob"));
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice"));
    bob->Send("accept 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state Connected"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    // The speaker and the microphone go, as an unplugged headset does.
    feeder.Stop();
    std::string why;
    ASSERT_TRUE(server_.Pactl({"unload-module", "module-null-sink"}, &why)) << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));

    // The call is still up and answers: held and taken back.
    alice->Send("hold 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state OnHold"));
    alice->Send("unhold 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state Connected", 2));
    alice->Send("hangup 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state EndedLocally"));
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended remote"));
    // Alice's program stops its dead streams and ends normally, and its log
    // says what happened to the devices.
    EXPECT_EQ(alice->Quit(), 0) << alice->Transcript();
    EXPECT_EQ(bob->Quit(), 0) << bob->Transcript();
    const std::string log = siptest::ReadFile(dir_ + "/alice.err");
    EXPECT_NE(log.find("stopped: the device is gone or failed"), std::string::npos) << log;
}

}  // namespace
