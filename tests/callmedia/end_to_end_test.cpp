// Two calls' media wired to each other on loopback, with in-memory sound
// devices running in real time and the RTP engine's own threads: audio must
// cross both ways in every built-in codec, DTMF must arrive once with the
// right method, and hold must stop the audio until unhold.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "CallMediaTestSupport.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "platform/MemorySoundDevice.h"

using calltest::CountingTap;
using calltest::DtmfReport;
using calltest::FakeCall;
using calltest::WaitFor;
using MTObjects::THolder;
using platform::MemorySoundDevice;
using platform::SoundDirection;

namespace {

// One side of the call: its media, its microphone (a sine) and its speaker.
struct Side {
    Side(platform::INetworkInfo& network, double hz) : call(network), toneHz(hz) {
        microphone = std::make_shared<MemorySoundDevice>(SoundDirection::Capture);
        microphone->SetCaptureSource([hz](int16_t* out, size_t frames, unsigned, uint64_t first) {
            for (size_t i = 0; i < frames; ++i) out[i] = calltest::Sine(hz, first + i);
        });
        speaker = std::make_shared<MemorySoundDevice>(SoundDirection::Playback);
        call.media->SetCaptureDevice(ISoundCaptureImpl::Create(microphone));
        call.media->SetPlayerDevice(ISoundPlayerImpl::CreateOn(speaker));
        call.media->SetAudioTap(THolder<IAudioTap>(tap.Get()));
    }
    // The last `ms` of what the speaker played.
    std::vector<int16_t> Heard(int ms) const {
        std::vector<int16_t> all = speaker->Recording(0);
        size_t n = static_cast<size_t>(ms) * 8;
        if (all.size() < n) return all;
        return std::vector<int16_t>(all.end() - static_cast<long>(n), all.end());
    }

    FakeCall call;
    double toneHz;
    std::shared_ptr<MemorySoundDevice> microphone;
    std::shared_ptr<MemorySoundDevice> speaker;
    THolder<CountingTap> tap{new CountingTap};
};

// Runs the sound devices' clocks in real time, 5 ms at a time.
class DeviceClock {
public:
    explicit DeviceClock(std::vector<std::shared_ptr<MemorySoundDevice>> devices) : devices_(std::move(devices)) {
        thread_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                next += std::chrono::milliseconds(5);
                std::this_thread::sleep_until(next);
                for (auto& d : devices_) d->AdvanceMs(5);
            }
        });
    }
    ~DeviceClock() {
        stop_ = true;
        thread_.join();
    }

private:
    std::vector<std::shared_ptr<MemorySoundDevice>> devices_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct CodecCase {
    const char* name;
};

[[maybe_unused]] void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override { calltest::UseFreePortRange(8); }

    // a offers, b answers, a takes the answer: both send once connected.
    void Connect() {
        a_->call.SetCodecs({GetParam().name});
        a_->call.media->SetTelephoneEventFormat(MakeTelephoneEventFormat(101));
        ASSERT_TRUE(a_->call.media->OpenMediaOffering("127.0.0.1"));
        ASSERT_TRUE(b_->call.media->OpenMediaAnswering(a_->call.media->NextLocalSdpMedia()));
        ASSERT_TRUE(a_->call.media->OpenMediaAnswering(b_->call.media->NextLocalSdpMedia()));
        ASSERT_TRUE(a_->call.media->IsSending());
        ASSERT_TRUE(b_->call.media->IsSending());
        ASSERT_STREQ(b_->call.media->GetSendingCodec()->GetName(), GetParam().name);
    }
    // The far speaker plays the near microphone's tone, not its own. A loaded
    // machine (sanitizers, a parallel build) may drop blocks from a window
    // of real-time audio, so a few windows in a row are tried.
    void ExpectHears(const Side& listener, const Side& talker) {
        double wanted = 0, own = 0, off = 0;
        for (int window = 0; window < 8; ++window) {
            if (window > 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
            std::vector<int16_t> heard = listener.Heard(400);
            ASSERT_EQ(heard.size(), 3200u);
            wanted = calltest::ToneLevel(heard.data(), heard.size(), talker.toneHz);
            own = calltest::ToneLevel(heard.data(), heard.size(), listener.toneHz);
            off = calltest::ToneLevel(heard.data(), heard.size(), 2500.0);
            // Full power of the sine is 1.6e7.
            if (wanted > 4e6 && wanted > 50 * own && wanted > 50 * off) return;
        }
        EXPECT_GT(wanted, 4e6) << GetParam().name << " at " << talker.toneHz << " Hz";
        EXPECT_GT(wanted, 50 * own);
        EXPECT_GT(wanted, 50 * off);
    }
    bool Flowing(Side& side, int ms) {
        int before = side.tap->received;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return side.tap->received > before;
    }

    calltest::EngineThreads engine_;
    calltest::LoopbackNetwork networkA_, networkB_;
    std::unique_ptr<Side> a_ = std::make_unique<Side>(networkA_, 440.0);
    std::unique_ptr<Side> b_ = std::make_unique<Side>(networkB_, 1000.0);
};

TEST_P(EndToEnd, AudioDtmfAndHoldCrossBetweenTwoCalls) {
    DeviceClock clock({a_->microphone, a_->speaker, b_->microphone, b_->speaker});
    Connect();

    // Audio both ways.
    ASSERT_TRUE(WaitFor([&] { return a_->tap->received > 8000 && b_->tap->received > 8000; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ExpectHears(*b_, *a_);
    ExpectHears(*a_, *b_);
    EXPECT_GT(a_->call.receiveLevels, 0);

    // RFC 2833, then in band, then both allowed from the other side.
    ASSERT_TRUE(a_->call.media->SendInfoDTMF(7, 160, kDtmfRfc2833));
    ASSERT_TRUE(WaitFor([&] { return !b_->call.Dtmf().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(b_->call.Dtmf(), (std::vector<DtmfReport>{{kDtmfRfc2833, 7, 160}}));

    ASSERT_TRUE(a_->call.media->SendInfoDTMF(11, 200, kDtmfInBand));
    ASSERT_TRUE(WaitFor([&] { return b_->call.Dtmf().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(b_->call.Dtmf(), (std::vector<DtmfReport>{{kDtmfRfc2833, 7, 160}, {kDtmfInBand, 11, 200}}));

    ASSERT_TRUE(b_->call.media->SendInfoDTMF(2, 120, kDtmfRfc2833 | kDtmfSipInfo));
    ASSERT_TRUE(WaitFor([&] { return !a_->call.Dtmf().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(a_->call.Dtmf(), (std::vector<DtmfReport>{{kDtmfRfc2833, 2, 120}}));
    // Telephone events were negotiated: no SIP INFO on top of them.
    EXPECT_TRUE(b_->call.infos.empty());

    // Hold from a: a pauses receiving for its sendonly offer; b is held
    // (state 4) and stops sending; a's answer arrives in state 5.
    a_->call.state = 5;
    b_->call.state = 4;
    a_->call.media->PauseReceiving();
    ASSERT_TRUE(b_->call.media->OpenMediaAnswering(a_->call.media->NextLocalSdpMedia()));
    ASSERT_TRUE(a_->call.media->OpenMediaAnswering(b_->call.media->NextLocalSdpMedia()));
    EXPECT_FALSE(a_->call.media->IsSending());
    EXPECT_FALSE(b_->call.media->IsSending());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Flowing(*a_, 300));
    EXPECT_FALSE(Flowing(*b_, 300));

    // Unhold.
    a_->call.state = 3;
    b_->call.state = 3;
    a_->call.media->ResumeReceiving();
    ASSERT_TRUE(b_->call.media->OpenMediaAnswering(a_->call.media->NextLocalSdpMedia()));
    ASSERT_TRUE(a_->call.media->OpenMediaAnswering(b_->call.media->NextLocalSdpMedia()));
    EXPECT_TRUE(Flowing(*a_, 300));
    EXPECT_TRUE(Flowing(*b_, 300));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ExpectHears(*b_, *a_);
    ExpectHears(*a_, *b_);

    a_->call.media->CloseMedia();
    b_->call.media->CloseMedia();
    EXPECT_EQ(RTPSender::Instance().CallCount(), 0u);
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EndToEnd, testing::Values(CodecCase{"PCMU"}, CodecCase{"PCMA"}, CodecCase{"GSM"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
