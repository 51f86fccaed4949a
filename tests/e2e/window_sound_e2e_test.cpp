// Alice's window over the real phone engine in this process on the machine's
// sound devices, as on a desktop: PortAudio through ALSA's PulseAudio plugin
// to a private sound server, whose null sinks stand in for a headset and the
// speakers. Devices go while the phone idles, and what the user then hears
// and reads is checked: where the ring plays, and what the status line says.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AliceWindow.h"
#include "app/core/PhoneErrors.h"
#include "tests/audio/SoundServer.h"

namespace e2e {
namespace {

constexpr double kBobHz = 1100;

class WindowSoundE2e : public WindowModelE2e {
protected:
    void SetUp() override {
        // Before anything in this process reaches PortAudio: it then finds
        // this server alone.
        if (!server_.Start()) GTEST_SKIP() << "no sound server could be started here: " << server_.error();
        WindowModelE2e::SetUp();
    }

    // A sink of the server standing in for a headset; its module's index.
    std::string PlugIn(const std::string& sink) {
        std::string module;
        if (!server_.Pactl({"load-module", "module-null-sink", "sink_name=" + sink}, &module)) {
            ADD_FAILURE() << "no sink " << sink << ": " << module;
            return std::string();
        }
        return module.substr(0, module.find_first_of("\r\n"));
    }
    bool Unplug(const std::string& module) {
        std::string why;
        if (server_.Pactl({"unload-module", module}, &why)) return true;
        ADD_FAILURE() << "module " << module << " stays: " << why;
        return false;
    }

    // Records a sink's monitor into path, from the moment the server delivers.
    static bool Record(audiotest::Pacat& recorder, const std::string& monitor, const std::string& path) {
        if (recorder.Start(true, monitor, path) && audiotest::RecordingGrows(path, 100)) return true;
        ADD_FAILURE() << monitor << " records nothing";
        return false;
    }

    // Where the ring starts in a recording, in ms from sample `from`: the
    // first 10 ms with one of its warble's tones (1000 and 1250 Hz); -1
    // when it is not heard.
    static long long RingStartMs(const std::vector<int16_t>& all, size_t from) {
        for (size_t at = from; at + 80 <= all.size(); at += 80) {
            const int16_t* block = all.data() + at;
            if (ToneLevel(block, 80, 1000) > 700.0 * 700.0 / 4 || ToneLevel(block, 80, 1250) > 700.0 * 700.0 / 4)
                return static_cast<long long>((at - from) / 8);
        }
        return -1;
    }

    // Ms of the ring's tones in a recording from sample `from`.
    static double RingMs(const std::vector<int16_t>& all, size_t from) {
        if (all.size() <= from) return 0.0;
        const std::vector<int16_t> part(all.begin() + static_cast<long>(from), all.end());
        const long long ms = static_cast<long long>(part.size() / 8);
        return (ToneShare(part, 0, ms, 1000, 700.0) + ToneShare(part, 0, ms, 1250, 700.0)) * static_cast<double>(ms);
    }

    audiotest::SoundServer server_;
};

// The sink of alice's stored ringing device (a USB headset, say) goes while
// her phone idles. Bob calls: the ring plays on the default sink (the
// speakers) within 2 s of her window ringing, and the status line says once
// that the default stands in. A headset that is her speaker too carries the
// answered call there as well. Plugged back in, the headset rings the next
// call again.
struct GoneHeadset {
    const char* name;
    // The headset is the calls' speaker too, not only the ringing device.
    bool speakerToo;
};

[[maybe_unused]] void PrintTo(const GoneHeadset& c, std::ostream* os) { *os << c.name; }

class RingDeviceGoneWhileIdle : public WindowSoundE2e, public ::testing::WithParamInterface<GoneHeadset> {};

TEST_P(RingDeviceGoneWhileIdle, RingsOnTheDefaultSinkAndIsTakenAgainOnceBack) {
    const GoneHeadset c = GetParam();
    const std::string speakers = dir_ + "/speakers-" + (c.speakerToo ? "both" : "ring") + ".raw";
    audiotest::Pacat speakersRecorder;
    ASSERT_TRUE(Record(speakersRecorder, "spk.monitor", speakers));
    std::string headset = PlugIn("headset");
    ASSERT_FALSE(headset.empty());

    std::unique_ptr<ConsoleDriver> bob;
    ASSERT_TRUE(StartBob(bob)) << (bob ? bob->Transcript() : std::string()) << KamailioLog();
    AliceSound sound;
    sound.systemDevices = true;
    sound.chosenRinger = "PulseAudio/headset";
    if (c.speakerToo) sound.chosenSpeaker = "PulseAudio/headset";
    AliceWindow alice(registrarPort_, sound);
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
    const std::string notice = FindPhoneErrorText(kPhoneErrSoundDeviceGone)->english;

    // Unplugged between calls.
    ASSERT_TRUE(Unplug(headset));
    const size_t statusMark = alice.View().StatusMark();
    const size_t logMark = LogMark();
    bob->Send("call 0 " + Uri("alice"));
    ASSERT_TRUE(WaitUntil([&] { return alice.LineIn(kWindowCallRingingIn) >= 0; })) << bob->Transcript();
    const size_t ringFrom = audiotest::FileBytes(speakers) / 2;
    ASSERT_TRUE(audiotest::RecordingGrows(speakers, 2500));
    const long long startMs = RingStartMs(audiotest::ReadRaw(speakers), ringFrom);
    EXPECT_GE(startMs, 0) << "the ring plays nowhere\n" << LogSince(logMark);
    EXPECT_LE(startMs, 2000) << "the ring came late to the default sink\n" << LogSince(logMark);
    EXPECT_TRUE(WaitUntil([&] { return alice.View().Showed(notice, statusMark); }, 3000))
        << "the status line does not say the device went\n"
        << LogSince(logMark);

    if (c.speakerToo) {
        // Answered: bob is heard on the default sink too.
        alice.Model().AcceptCall();
        ASSERT_TRUE(WaitUntil([&] { return alice.LineState(0) == kWindowCallConnected; })) << LogSince(logMark);
        const size_t callFrom = audiotest::FileBytes(speakers) / 2;
        ASSERT_TRUE(audiotest::RecordingGrows(speakers, 3000));
        const std::vector<int16_t> all = audiotest::ReadRaw(speakers);
        ASSERT_GT(all.size(), callFrom);
        const std::vector<int16_t> call(all.begin() + static_cast<long>(callFrom), all.end());
        const long long callMs = static_cast<long long>(call.size() / 8);
        EXPECT_GE(ToneShare(call, 0, callMs, kBobHz) * static_cast<double>(callMs), 1500.0)
            << "bob is not heard on the default sink\n"
            << LogSince(logMark);
        alice.Model().HangUp();
    } else {
        bob->Send("hangup 0");
    }
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended"));
    ASSERT_TRUE(
        WaitUntil([&] { return alice.LineIn(kWindowCallRingingIn) < 0 && alice.LineIn(kWindowCallConnected) < 0; }));
    EXPECT_EQ(alice.View().TimesShown(notice, statusMark), 1u) << LogSince(logMark);

    // Plugged back in: the phone finds it while it idles, and the next
    // call rings there, not on the speakers.
    const size_t backMark = LogMark();
    headset = PlugIn("headset");
    ASSERT_FALSE(headset.empty());
    const std::string onHeadset = dir_ + "/headset-" + (c.speakerToo ? "both" : "ring") + ".raw";
    audiotest::Pacat headsetRecorder;
    ASSERT_TRUE(Record(headsetRecorder, "headset.monitor", onHeadset));
    EXPECT_TRUE(WaitUntil([&] { return LogSince(backMark).find("is available again") != std::string::npos; }, 10000))
        << "the headset was not looked for again\n"
        << LogSince(backMark);
    bob->Send("call 0 " + Uri("alice"));
    ASSERT_TRUE(WaitUntil([&] { return alice.LineIn(kWindowCallRingingIn) >= 0; })) << bob->Transcript();
    const size_t headsetFrom = audiotest::FileBytes(onHeadset) / 2;
    const size_t speakersFrom = audiotest::FileBytes(speakers) / 2;
    ASSERT_TRUE(audiotest::RecordingGrows(onHeadset, 2500));
    const long long backMs = RingStartMs(audiotest::ReadRaw(onHeadset), headsetFrom);
    EXPECT_GE(backMs, 0) << "the ring is not on the headset once it is back\n" << LogSince(backMark);
    EXPECT_LE(backMs, 2000) << LogSince(backMark);
    EXPECT_LE(RingMs(audiotest::ReadRaw(speakers), speakersFrom + 8 * 500), 200.0)
        << "the ring stayed on the speakers\n"
        << LogSince(backMark);
    bob->Send("hangup 0");
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended", 2));
    ASSERT_TRUE(WaitUntil([&] { return alice.LineIn(kWindowCallRingingIn) < 0; }));
    EXPECT_EQ(alice.View().TimesShown(notice, statusMark), 1u) << LogSince(logMark);

    alice.Stop();
    EXPECT_EQ(bob->Quit(), 0) << bob->Transcript();
}

INSTANTIATE_TEST_SUITE_P(Headsets, RingDeviceGoneWhileIdle,
                         ::testing::Values(GoneHeadset{"RingDeviceAlone", false}, GoneHeadset{"RingAndSpeaker", true}),
                         [](const ::testing::TestParamInfo<GoneHeadset>& info) { return info.param.name; });

// Every sink and source of the sound server is gone, before the phone
// starts or while it idles: a call that connects carries no sound either
// way, and the status line says so rather than a bare "Connected".
struct SoundGone {
    const char* name;
    // Before the phone starts; else while it idles, logged in.
    bool beforeStart;
};

[[maybe_unused]] void PrintTo(const SoundGone& c, std::ostream* os) { *os << c.name; }

class NoSinkAndNoSource : public WindowSoundE2e, public ::testing::WithParamInterface<SoundGone> {};

TEST_P(NoSinkAndNoSource, TheStatusLineSaysSoWhenACallConnects) {
    const SoundGone c = GetParam();
    const std::string notice = FindPhoneErrorText(kPhoneErrNoSound)->english;
    std::unique_ptr<ConsoleDriver> bob;
    ASSERT_TRUE(StartBob(bob)) << (bob ? bob->Transcript() : std::string()) << KamailioLog();
    {
        std::string why;
        if (c.beforeStart) {
            ASSERT_TRUE(server_.Pactl({"unload-module", "module-null-sink"}, &why)) << why;
        }
        AliceSound sound;
        sound.systemDevices = true;
        AliceWindow alice(registrarPort_, sound);
        ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
        if (!c.beforeStart) {
            ASSERT_TRUE(server_.Pactl({"unload-module", "module-null-sink"}, &why)) << why;
        }
        std::string sinks;
        ASSERT_TRUE(server_.Pactl({"list", "short", "sinks"}, &sinks));
        ASSERT_TRUE(sinks.empty()) << sinks;

        const size_t logMark = LogMark();
        alice.Model().MakeCall("bob");
        ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice"));
        const size_t statusMark = alice.View().StatusMark();
        bob->Send("accept 0");
        ASSERT_TRUE(WaitUntil([&] { return alice.LineState(0) == kWindowCallConnected; })) << LogSince(logMark);
        EXPECT_TRUE(WaitUntil([&] { return alice.Model().GetStatusLine() == notice; }, 3000))
            << "the status line says \"" << alice.Model().GetStatusLine() << "\"\n"
            << LogSince(logMark);
        // And it stays said while the call goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(alice.Model().GetStatusLine(), notice) << LogSince(logMark);
        EXPECT_EQ(alice.View().TimesShown(notice, statusMark), 1u) << LogSince(logMark);
        ASSERT_EQ(alice.LineState(0), kWindowCallConnected);

        alice.Model().HangUp();
        ASSERT_TRUE(Sees(*bob, "call line 0 state Ended"));
        alice.Stop();
    }
    EXPECT_EQ(bob->Quit(), 0) << bob->Transcript();
}

INSTANTIATE_TEST_SUITE_P(Moments, NoSinkAndNoSource,
                         ::testing::Values(SoundGone{"BeforeTheStart", true}, SoundGone{"WhileThePhoneIdles", false}),
                         [](const ::testing::TestParamInfo<SoundGone>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
