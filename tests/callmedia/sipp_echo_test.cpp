// A call's media against sipp's RTP echo on loopback: what we send must come
// back to us intact, so our speaker plays our own microphone's tone and our
// own RFC 2833 digit is reported once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "CallMediaTestSupport.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "platform/MemorySoundDevice.h"
#include "tests/support/FreeUdpPorts.h"

extern char** environ;

using calltest::DtmfReport;
using calltest::FakeCall;
using calltest::WaitFor;
using MTObjects::THolder;
using platform::MemorySoundDevice;
using platform::SoundDirection;

namespace {

class SippEcho {
public:
    SippEcho() {
        // Media takes four ports from the base (audio and video, each with
        // its RTCP); signalling and control follow.
        int base = testsupport::FreeUdpPortRun(8);
        if (!base) return;
        mediaPort = static_cast<uint16_t>(base);
        int sip = base + 4;
        int control = base + 6;
        std::vector<std::string> args = {"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(sip),
                                         "-mp", std::to_string(mediaPort), "-cp", std::to_string(control),
                                         "-rtp_echo", "-nostdin", "-m", "1", "-timeout", "60s"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "sipp", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SippEcho() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // True once a probe datagram comes back.
    bool Ready() {
        if (pid_ <= 0) return false;
        platform::UdpSocket probe;
        if (!probe.Open(0, calltest::kLoopback)) return false;
        const char ping[] = "ping";
        return WaitFor([&] {
            probe.SendTo(ping, sizeof ping, {calltest::kLoopback, mediaPort});
            uint8_t buffer[64];
            platform::Ipv4Endpoint from;
            return probe.WaitReadable(100) && probe.ReceiveFrom(buffer, sizeof buffer, from) > 0;
        });
    }
    uint16_t mediaPort = 0;

private:
    pid_t pid_ = -1;
};

bool HaveSipp() { return ::system("command -v sipp > /dev/null 2>&1") == 0; }

TEST(SippRtpEcho, OurOwnToneAndDigitComeBackThroughTheEcho) {
    if (!HaveSipp()) GTEST_SKIP() << "sipp is not installed";
    // A port found free can be taken by a test beside us before sipp binds
    // it; sipp then exits, and another draw is taken.
    std::unique_ptr<SippEcho> echo;
    for (int attempt = 0; attempt < 3 && !echo; ++attempt) {
        echo = std::make_unique<SippEcho>();
        if (!echo->Ready()) echo.reset();
    }
    ASSERT_TRUE(echo) << "sipp's RTP echo did not answer";
    SippEcho& sipp = *echo;

    calltest::EngineThreads engine;
    calltest::LoopbackNetwork network;
    auto microphone = std::make_shared<MemorySoundDevice>(SoundDirection::Capture);
    microphone->SetCaptureSource([](int16_t* out, size_t frames, unsigned, uint64_t first) {
        for (size_t i = 0; i < frames; ++i) out[i] = calltest::Sine(600.0, first + i);
    });
    auto speaker = std::make_shared<MemorySoundDevice>(SoundDirection::Playback);
    FakeCall call(network);
    call.media->SetCaptureDevice(ISoundCaptureImpl::Create(microphone));
    call.media->SetPlayerDevice(ISoundPlayerImpl::CreateOn(speaker));
    THolder<calltest::CountingTap> tap(new calltest::CountingTap);
    call.media->SetAudioTap(THolder<IAudioTap>(tap.Get()));

    // The sound devices' clock; joined however the test leaves, so a failed
    // assertion reports instead of ending the process.
    std::jthread clock([&](std::stop_token stop) {
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            next += std::chrono::milliseconds(5);
            std::this_thread::sleep_until(next);
            microphone->AdvanceMs(5);
            speaker->AdvanceMs(5);
        }
    });

    MediaDescription remote;
    remote.address = "127.0.0.1";
    remote.rtpPort = sipp.mediaPort;
    remote.codecs = {MakeCodecFormat("PCMU", 0, 8000, "")};
    remote.telephoneEvent = MakeTelephoneEventFormat(101);
    // Our own ports are drawn once sipp holds its own, so the two never meet;
    // the same race as above is met with another draw.
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
        ASSERT_NE(calltest::UseFreePortRange(8), 0);
        open = call.media->OpenMediaAnswering(remote);
    }
    ASSERT_TRUE(open);

    EXPECT_TRUE(WaitFor([&] { return tap->received > 8000; })) << "no audio came back";
    // Our tone, loud and clean, in one of a few 400 ms windows: a loaded
    // machine may drop blocks from any one of them.
    double tone = 0, off = 0;
    for (int window = 0; window < 8; ++window) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        std::vector<int16_t> heard = speaker->Recording(0);
        if (heard.size() < 3200) continue;
        std::vector<int16_t> last(heard.end() - 3200, heard.end());
        tone = calltest::ToneLevel(last.data(), last.size(), 600.0);
        off = calltest::ToneLevel(last.data(), last.size(), 1500.0);
        if (tone > 4e6 && tone > 50 * off) break;
    }
    EXPECT_GT(tone, 4e6);
    EXPECT_GT(tone, 50 * off);
    ASSERT_TRUE(call.media->SendInfoDTMF(9, 200, kDtmfRfc2833));
    EXPECT_TRUE(WaitFor([&] { return !call.Dtmf().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(call.Dtmf(), (std::vector<DtmfReport>{{kDtmfRfc2833, 9, 200}}));

    call.media->CloseMedia();
    clock.request_stop();
    clock.join();

}

}  // namespace
