// The per-packet side of a call's media, driven tick by tick: what goes out on
// the wire (seen by a loopback peer socket) and what a received datagram does.
#include <gtest/gtest.h>

#include <poll.h>

#include <vector>

#include "CallMediaTestSupport.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "platform/MemorySoundDevice.h"

using calltest::CountingTap;
using calltest::DtmfReport;
using calltest::FakeCall;
using calltest::kLoopback;
using MTObjects::THolder;

namespace {

struct Sent {
    std::vector<uint8_t> bytes;
    bool marker() const { return bytes[1] & 0x80; }
    int type() const { return bytes[1] & 0x7f; }
    uint16_t sequence() const { return static_cast<uint16_t>(bytes[2] << 8 | bytes[3]); }
    uint32_t timestamp() const {
        return static_cast<uint32_t>(bytes[4]) << 24 | static_cast<uint32_t>(bytes[5]) << 16 |
               static_cast<uint32_t>(bytes[6]) << 8 | bytes[7];
    }
    uint32_t ssrc() const {
        return static_cast<uint32_t>(bytes[8]) << 24 | static_cast<uint32_t>(bytes[9]) << 16 |
               static_cast<uint32_t>(bytes[10]) << 8 | bytes[11];
    }
};

std::vector<uint8_t> Rtp(int type, uint16_t sequence, uint32_t timestamp, uint32_t ssrc, std::vector<uint8_t> payload,
                         uint8_t first = 0x80) {
    std::vector<uint8_t> out = {first,
                                static_cast<uint8_t>(type),
                                static_cast<uint8_t>(sequence >> 8),
                                static_cast<uint8_t>(sequence),
                                static_cast<uint8_t>(timestamp >> 24),
                                static_cast<uint8_t>(timestamp >> 16),
                                static_cast<uint8_t>(timestamp >> 8),
                                static_cast<uint8_t>(timestamp),
                                static_cast<uint8_t>(ssrc >> 24),
                                static_cast<uint8_t>(ssrc >> 16),
                                static_cast<uint8_t>(ssrc >> 8),
                                static_cast<uint8_t>(ssrc)};
    for (uint8_t byte : payload) out.push_back(byte);
    return out;
}

std::vector<uint8_t> Event(int event, bool end, uint16_t duration) {
    return {static_cast<uint8_t>(event), static_cast<uint8_t>((end ? 0x80 : 0) | 10), static_cast<uint8_t>(duration >> 8),
            static_cast<uint8_t>(duration)};
}

// A microphone that counts what the call asks of it. Read can be made slow,
// to catch a device stopped while a tick still reads from it.
class ScriptedCapture : public ISoundCapture {
public:
    bool IsValidImpl() const override { return true; }
    bool Start(int64_t) override {
        ++starts;
        return true;
    }
    bool Stop() override {
        if (reading) stoppedWhileReading = true;
        ++stops;
        return true;
    }
    int Read(int16_t* buffer, int ms, int64_t) override {
        reading = true;
        if (readDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs.load()));
        for (int i = 0; i < ms * 8; ++i) buffer[i] = static_cast<int16_t>(i % 2 ? 1000 : -1000);
        reading = false;
        ++reads;
        return ms * 16;
    }
    void SetMute(bool) override {}
    bool IsMuted() override { return false; }
    void SetVolume(int) override {}
    int GetVolume() override { return 0; }
    void StartTone(int event) override {
        std::lock_guard guard(lock);
        tones.push_back(event);
    }
    void StopTone() override {
        std::lock_guard guard(lock);
        tones.push_back(-1);
    }
    double GetClockFactor() override { return 1.25; }
    double GetLossRate() override { return lossRate; }

    std::atomic<int> starts{0}, stops{0}, reads{0};
    std::atomic<int> readDelayMs{0};
    std::atomic<bool> reading{false}, stoppedWhileReading{false};
    std::atomic<double> lossRate{0.0};
    std::mutex lock;
    std::vector<int> tones;  // events started, -1 for a stop
};

// One call with its media answered toward a loopback peer socket; no engine
// threads run, the test is the media timer and the reader.
class RtpPath : public testing::Test {
protected:
    void SetUp() override {
        calltest::UseFreePortRange(4);
        ASSERT_TRUE(peer_.Open(0, kLoopback));
        call_ = std::make_unique<FakeCall>(network_);
        call_->media->SetAudioTap(THolder<IAudioTap>(tap_.Get()));
    }
    void TearDown() override { call_.reset(); }

    MediaDescription Remote(std::vector<SL::ParamListHolder> codecs, int eventPayload = 101) {
        MediaDescription remote;
        remote.address = "127.0.0.1";
        remote.rtpPort = peer_.LocalPort();
        remote.codecs = std::move(codecs);
        if (eventPayload >= 0) remote.telephoneEvent = MakeTelephoneEventFormat(eventPayload);
        return remote;
    }
    void Answer(std::vector<SL::ParamListHolder> codecs = {MakeCodecFormat("PCMU", 0, 8000, "")}, int eventPayload = 101) {
        ASSERT_TRUE(call_->media->OpenMediaAnswering(Remote(std::move(codecs), eventPayload)));
        ASSERT_TRUE(call_->media->IsSending());
    }
    // Ticks every 5 ms from `from` to `to` inclusive.
    void Ticks(uint32_t from, uint32_t to) {
        for (uint32_t t = from; t <= to; t += 5) call_->media->OnSendTick(t);
    }
    std::vector<Sent> Drain() {
        std::vector<Sent> out;
        while (peer_.WaitReadable(50)) {
            uint8_t buffer[2048];
            platform::Ipv4Endpoint from;
            long n = peer_.ReceiveFrom(buffer, sizeof buffer, from);
            if (n < 0) break;
            out.push_back({std::vector<uint8_t>(buffer, buffer + n)});
        }
        return out;
    }
    // Sends datagrams to the call's RTP port and lets it read them.
    void Deliver(const std::vector<std::vector<uint8_t>>& datagrams) {
        platform::Ipv4Endpoint to{kLoopback, static_cast<uint16_t>(call_->media->GetLocalMedia().rtpPort)};
        for (const auto& d : datagrams) ASSERT_TRUE(peer_.SendTo(d.data(), d.size(), to));
        pollfd p{call_->media->GetRTPSocket(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the rest of the burst
        call_->media->OnReceive(0);
    }

    calltest::LoopbackNetwork network_;
    platform::UdpSocket peer_;
    std::unique_ptr<FakeCall> call_;
    THolder<CountingTap> tap_{new CountingTap};
};

TEST_F(RtpPath, WithoutAMicrophoneSendsSilenceEvery20msWithContinuousHeaders) {
    Answer();
    Ticks(0, 200);
    std::vector<Sent> sent = Drain();
    // Positions 0, 20, ..., 160 are due by 200 ms (a packet goes once its 20 ms have fully passed).
    ASSERT_EQ(sent.size(), 9u);
    for (size_t i = 0; i < sent.size(); ++i) {
        const Sent& s = sent[i];
        ASSERT_EQ(s.bytes.size(), 12u + 160u);
        EXPECT_EQ(s.bytes[0], 0x80);
        EXPECT_EQ(s.marker(), i == 0) << i;
        EXPECT_EQ(s.type(), 0);
        EXPECT_EQ(s.ssrc(), sent[0].ssrc());
        EXPECT_EQ(static_cast<uint16_t>(s.sequence() - sent[0].sequence()), i);
        EXPECT_EQ(s.timestamp() - sent[0].timestamp(), 160u * i);
        for (size_t k = 12; k < s.bytes.size(); ++k) ASSERT_EQ(s.bytes[k], 0xFF) << "mu-law silence";
    }
    EXPECT_EQ(tap_->sent, 9 * 160);
    EXPECT_GT(call_->sendLevels, 30);
}

// The media timer sleeps until the call's next packet: each tick says how
// many media milliseconds on that is.
TEST_F(RtpPath, EachTickSaysWhenTheNextPacketIsDue) {
    Answer();
    struct Step {
        uint32_t at;
        uint32_t next;
    };
    // 0 only positions; 21 sends position 0; 105, late, sends positions 20
    // to 80 at once; 121 sends 100.
    for (Step step : {Step{0, 21}, Step{21, 20}, Step{30, 11}, Step{105, 16}, Step{121, 20}})
        EXPECT_EQ(call_->media->OnSendTick(step.at), step.next) << "tick at " << step.at;
    EXPECT_EQ(Drain().size(), 6u);
    call_->media->StopSending();
    EXPECT_EQ(call_->media->OnSendTick(200), static_cast<uint32_t>(CallMedia::kPacketTimeMs));
    EXPECT_TRUE(Drain().empty());
}

TEST_F(RtpPath, TheMicrophoneRunsWhileSendingAndIsStoppedOnlyAfterARunningTick) {
    THolder<ScriptedCapture> capture(new ScriptedCapture);
    call_->media->SetCaptureDevice(THolder<ISoundCapture>(capture.Get()));
    EXPECT_EQ(call_->media->GetClockFactor(), 1.25);
    Answer();
    EXPECT_EQ(capture->starts, 1);
    Ticks(0, 100);
    std::vector<Sent> sent = Drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].bytes.size(), 172u);
    EXPECT_NE(sent[0].bytes[12], 0xFF) << "the microphone's audio, not silence";

    capture->readDelayMs = 100;
    std::thread tick([&] { call_->media->OnSendTick(130); });
    EXPECT_TRUE(calltest::WaitFor([&] { return capture->reading.load(); }));
    call_->media->StopSending();
    tick.join();
    EXPECT_FALSE(capture->stoppedWhileReading) << "the device was stopped under a running tick";
    EXPECT_EQ(capture->stops, 1);
    int reads = capture->reads;
    call_->media->OnSendTick(200);
    EXPECT_EQ(capture->reads, reads) << "no tick reads after the stop";
}

// A microphone or speaker that goes mid-call (an unplugged headset takes
// both) is reported to the call once, from the media timer, and the call
// keeps sending (silence) on its clock; after a hold, a device that is still
// gone is no new loss.
struct GoneDevices {
    bool microphone, speaker;
};
class SoundDeviceLoss : public RtpPath, public testing::WithParamInterface<GoneDevices> {};

TEST_P(SoundDeviceLoss, IsReportedOnceAndTheCallKeepsSending) {
    auto microphone = std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Capture);
    auto speaker = std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Playback);
    call_->media->SetCaptureDevice(ISoundCaptureImpl::Create(microphone));
    call_->media->SetPlayerDevice(ISoundPlayerImpl::CreateOn(speaker));
    Answer();
    // The speaker runs from the first packet received.
    Deliver({Rtp(0, 1, 0, 0x1234, std::vector<uint8_t>(160, 0xFF))});
    Ticks(0, 100);
    Drain();
    EXPECT_EQ(call_->devicesLost, 0);

    if (GetParam().microphone) microphone->Vanish();
    if (GetParam().speaker) speaker->Vanish();
    Ticks(105, 300);
    EXPECT_EQ(call_->devicesLost, 1);
    EXPECT_EQ(Drain().size(), 10u) << "the call stopped sending";

    call_->media->StopSending();
    call_->media->StartSending();
    Ticks(305, 500);
    EXPECT_EQ(call_->devicesLost, 1);
}

INSTANTIATE_TEST_SUITE_P(Devices, SoundDeviceLoss,
                         testing::Values(GoneDevices{true, false}, GoneDevices{false, true}, GoneDevices{true, true}),
                         [](const testing::TestParamInfo<GoneDevices>& info) {
                             return std::string(info.param.microphone ? "Microphone" : "") +
                                    (info.param.speaker ? "Speaker" : "");
                         });

TEST_F(RtpPath, ReplacingTheMicrophoneKeepsTheCallSendingOnlyIfItWas) {
    THolder<ScriptedCapture> first(new ScriptedCapture), second(new ScriptedCapture);
    call_->media->SetCaptureDevice(THolder<ISoundCapture>(first.Get()));
    call_->media->SetCaptureDevice(THolder<ISoundCapture>(second.Get()));
    EXPECT_FALSE(call_->media->IsSending());
    EXPECT_EQ(second->starts, 0);
    Answer();
    call_->media->SetCaptureDevice(THolder<ISoundCapture>(first.Get()));
    EXPECT_TRUE(call_->media->IsSending());
    EXPECT_EQ(second->stops, 1);
    EXPECT_EQ(first->starts, 1);
    call_->media->SetCaptureDevice(THolder<ISoundCapture>());
    EXPECT_TRUE(call_->media->GetCaptureDevice().IsNull());
    EXPECT_EQ(call_->media->GetClockFactor(), 1.0);
    EXPECT_EQ(call_->media->GetLossRate(), 0.0);
}

TEST_F(RtpPath, InBandDigitPlaysTheMicrophoneToneForItsDurationWithoutEventPackets) {
    THolder<ScriptedCapture> capture(new ScriptedCapture);
    call_->media->SetCaptureDevice(THolder<ISoundCapture>(capture.Get()));
    Answer();
    ASSERT_TRUE(call_->media->SendInfoDTMF(5, 100, kDtmfInBand));
    Ticks(0, 100);
    {
        std::lock_guard guard(capture->lock);
        EXPECT_EQ(capture->tones, (std::vector<int>{5}));
    }
    Ticks(105, 300);
    {
        std::lock_guard guard(capture->lock);
        EXPECT_EQ(capture->tones, (std::vector<int>{5, -1}));
    }
    for (const Sent& s : Drain()) EXPECT_EQ(s.type(), 0);
}

TEST_F(RtpPath, SimulatedLossDropsPacketsWhileMediaTimeGoesOn) {
    THolder<ScriptedCapture> capture(new ScriptedCapture);
    call_->media->SetCaptureDevice(THolder<ISoundCapture>(capture.Get()));
    Answer();
    Ticks(0, 100);
    std::vector<Sent> before = Drain();
    ASSERT_FALSE(before.empty());
    capture->lossRate = 1.0;
    Ticks(105, 300);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(call_->media->GetLossRate(), 1.0);
    capture->lossRate = 0.0;
    Ticks(305, 400);
    std::vector<Sent> after = Drain();
    ASSERT_FALSE(after.empty());
    // The lost packets leave gaps the receiver can see in both fields.
    const uint16_t lost = static_cast<uint16_t>(after[0].sequence() - before.back().sequence() - 1);
    EXPECT_EQ(lost, 10);
    EXPECT_EQ(after[0].timestamp() - before.back().timestamp(), 160u * (lost + 1u));
}

TEST_F(RtpPath, ARemoteWithoutAnAddressGetsNothing) {
    MediaDescription remote = Remote({MakeCodecFormat("PCMU", 0, 8000, "")});
    remote.address.clear();
    ASSERT_TRUE(call_->media->OpenMediaAnswering(remote));
    Ticks(0, 200);
    EXPECT_TRUE(Drain().empty()) << "0.0.0.0 is this host";
}

// The media timer as it runs a call: each tick comes when the last one asked.
// A timer that wakes late sends the whole backlog in that tick, so only the
// audio of the stall itself reaches the peer late: what follows leaves on
// time. Nothing is dropped for a stall up to the catch-up bound; only a
// longer one skips ahead.
TEST_F(RtpPath, ALateTimerSendsItsBacklogAtOnceAndWhatFollowsLeavesOnTime) {
    Answer();
    Ticks(0, 100);
    std::vector<Sent> sent = Drain();
    ASSERT_FALSE(sent.empty());
    // Media position 0 of the first packet left at 21: a packet is on time
    // when it leaves within a packet time (and the tick's millisecond) of
    // its position.
    const uint32_t firstTimestamp = sent.front().timestamp();
    auto lateness = [&](const Sent& packet, uint32_t at) {
        // A skip ahead moves the timestamps with the media position.
        const int64_t position = static_cast<int64_t>(packet.timestamp() - firstTimestamp) / 8;
        return static_cast<int64_t>(at) - position;
    };
    const int64_t onTime = CallMedia::kPacketTimeMs + 1;
    struct Stall {
        uint32_t ms;
        bool skipsAhead;
    };
    uint32_t now = 100;
    for (const Stall stall : {Stall{45, false}, Stall{600, false}, Stall{5000, true}}) {
        SCOPED_TRACE(stall.ms);
        const uint32_t stallEnd = now + stall.ms;
        now = stallEnd;
        size_t late = 0, packets = 0;
        while (now < stallEnd + 500) {
            const uint32_t wait = call_->media->OnSendTick(now);
            while (peer_.WaitReadable(0)) {  // loopback: what the tick sent is already here
                uint8_t buffer[2048];
                platform::Ipv4Endpoint from;
                const long n = peer_.ReceiveFrom(buffer, sizeof buffer, from);
                ASSERT_GT(n, 0);
                sent.push_back({std::vector<uint8_t>(buffer, buffer + n)});
                const int64_t howLate = lateness(sent.back(), now);
                ++packets;
                if (howLate > onTime) {
                    ++late;
                    // Only the stall's own audio is late, and by no more than the stall.
                    EXPECT_EQ(now, stallEnd) << "a packet " << howLate << " ms late left after the stall's tick";
                    EXPECT_LE(howLate, std::min<int64_t>(stall.ms, CallMedia::kMaxCatchUpMs) + onTime);
                }
            }
            now += wait;
        }
        if (!stall.skipsAhead) {
            EXPECT_GE(late, stall.ms / CallMedia::kPacketTimeMs - 1);
            EXPECT_GE(packets, (stall.ms + 500) / CallMedia::kPacketTimeMs - 2) << "a packet went missing";
        }
    }
    // Every packet follows the one before: no sequence number is missing, and
    // the media time jumps only where the stall was longer than the bound.
    size_t jumps = 0;
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(static_cast<uint16_t>(sent[i].sequence() - sent[i - 1].sequence()), 1) << i;
        jumps += sent[i].timestamp() - sent[i - 1].timestamp() != 160u;
    }
    EXPECT_EQ(jumps, 1u);
    // A timer that starts again from a small value does not stall the call.
    Drain();
    Ticks(10, 110);
    std::vector<Sent> after = Drain();
    EXPECT_GE(after.size(), 4u);
    EXPECT_LE(after.size(), 6u);
    for (size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i].timestamp() - after[i - 1].timestamp(), 160u);
}

TEST_F(RtpPath, Rfc2833EventStartsWithMarkerRepeatsAndEndsThreeTimesBetweenAudio) {
    Answer();
    ASSERT_TRUE(call_->media->SendInfoDTMF(5, 100, kDtmfRfc2833));
    EXPECT_TRUE(call_->infos.empty());
    Ticks(0, 300);
    std::vector<Sent> sent = Drain();
    std::vector<Sent> events, audio;
    for (auto& s : sent) (s.type() == 101 ? events : audio).push_back(s);
    ASSERT_EQ(events.size(), 6u) << "start, +320, +640, then the end three times";
    const uint32_t start = events[0].timestamp();
    EXPECT_TRUE(events[0].marker());
    std::vector<uint16_t> durations;
    for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i].bytes.size(), 16u);
        EXPECT_EQ(events[i].timestamp(), start);
        EXPECT_EQ(events[i].bytes[12], 5);
        EXPECT_EQ(events[i].bytes[13] & 0x3f, 10);
        EXPECT_EQ((events[i].bytes[13] & 0x80) != 0, i >= 3);
        durations.push_back(static_cast<uint16_t>(events[i].bytes[14] << 8 | events[i].bytes[15]));
        if (i > 0) {
            EXPECT_FALSE(events[i].marker());
        }
    }
    EXPECT_EQ(durations, (std::vector<uint16_t>{0, 320, 640, 800, 800, 800}));
    EXPECT_EQ(events[3].sequence(), events[5].sequence()) << "the end copies share a sequence number";
    EXPECT_EQ(sent[0].type(), 101) << "the event goes before the audio of its position";
    EXPECT_EQ(sent[1].timestamp(), start);
    for (size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i].timestamp() - audio[i - 1].timestamp(), 160u);
    for (size_t i = 1; i < sent.size(); ++i)
        if (sent[i].sequence() != sent[i - 1].sequence()) {
            EXPECT_EQ(static_cast<uint16_t>(sent[i].sequence() - sent[i - 1].sequence()), 1) << i;
        }
    EXPECT_EQ(call_->media->GetDtmfQueue().Count(), 0);
}

TEST_F(RtpPath, WithoutATelephoneEventPayloadTheDigitOnlyTimesOut) {
    Answer({MakeCodecFormat("PCMU", 0, 8000, "")}, -1);
    ASSERT_TRUE(call_->media->SendInfoDTMF(1, 100, kDtmfRfc2833));
    Ticks(0, 300);
    for (const Sent& s : Drain()) EXPECT_EQ(s.type(), 0);
    EXPECT_EQ(call_->media->GetDtmfQueue().Count(), 0);
}

struct DtmfCase {
    const char* name;
    int event, durationMs, methods;
    int eventPayload;  // what the call negotiated; -1: no telephone events
    bool result;
    int queued;
    uint16_t queuedUnits;
    int queuedMethods;
    int infos;
    int infoMs;
};

[[maybe_unused]] void PrintTo(const DtmfCase& c, std::ostream* os) { *os << c.name; }

// The methods are the ones the line allows; each key goes by one of them.
const DtmfCase kDtmfCases[] = {
    {"ShortIsRaisedTo100ms", 3, 50, 4, 101, true, 1, 800, 4, 0, 0},
    {"LongIsCutTo5s", 3, 9000, 4, 101, true, 1, 40000, 4, 0, 0},
    {"InfoAndRfc2833NegotiatedGoAsTelephoneEventOnly", 3, 200, 6, 101, true, 1, 1600, 4, 0, 0},
    {"AllThreeNegotiatedGoAsTelephoneEventOnly", 11, 200, 7, 101, true, 1, 1600, 4, 0, 0},
    {"InfoAndRfc2833WithoutTelephoneEventsGoAsInfoOnly", 3, 200, 6, -1, true, 0, 0, 0, 1, 200},
    {"AllThreeWithoutTelephoneEventsGoAsInfoOnly", 11, 200, 7, -1, true, 0, 0, 0, 1, 200},
    {"InBandAndRfc2833WithoutTelephoneEventsGoInBand", 3, 200, 5, -1, true, 1, 1600, 1, 0, 0},
    {"InBandAloneQueuesWithoutInfo", 3, 200, 1, 101, true, 1, 1600, 1, 0, 0},
    {"InfoAloneClampsToo", 11, 9000, 2, 101, true, 0, 0, 0, 1, 5000},
    {"NoMethodDoesNothing", 3, 200, 0, 101, true, 0, 0, 0, 0, 0},
    {"EventOutsideRangeIsRefused", 16, 200, 6, 101, false, 0, 0, 0, 0, 0},
};

class SendDtmf : public RtpPath, public testing::WithParamInterface<DtmfCase> {};

TEST_P(SendDtmf, QueuesAndAsksForInfoByMethod) {
    const DtmfCase& c = GetParam();
    Answer({MakeCodecFormat("PCMU", 0, 8000, "")}, c.eventPayload);
    EXPECT_EQ(call_->media->SendInfoDTMF(c.event, c.durationMs, c.methods), c.result);
    EXPECT_EQ(call_->media->GetDtmfQueue().Count(), c.queued);
    if (c.queued) {
        DtmfQueueEntry e = call_->media->GetDtmfQueue().Front();
        EXPECT_EQ(e.event, c.event);
        EXPECT_EQ(e.duration, c.queuedUnits);
        EXPECT_EQ(e.methods, static_cast<uint32_t>(c.queuedMethods));
        EXPECT_FALSE(e.started);
    }
    ASSERT_EQ(static_cast<int>(call_->infos.size()), c.infos);
    if (c.infos) {
        EXPECT_EQ(call_->infos[0], (DtmfReport{kDtmfSipInfo, c.event, c.infoMs}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SendDtmf, testing::ValuesIn(kDtmfCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtpPath, RemoteMediaRestartsSendingWithANewSsrcOnlyWhenConnected) {
    Answer();
    Ticks(0, 50);
    uint32_t first = Drain().at(0).ssrc();

    call_->state = 5;  // held
    ASSERT_TRUE(call_->media->SetRemoteMedia(Remote({MakeCodecFormat("PCMU", 0, 8000, "")})));
    EXPECT_FALSE(call_->media->IsSending());
    Ticks(0, 100);
    EXPECT_TRUE(Drain().empty());

    call_->state = 3;
    ASSERT_TRUE(call_->media->SetRemoteMedia(Remote({MakeCodecFormat("PCMU", 0, 8000, "")})));
    EXPECT_TRUE(call_->media->IsSending());
    Ticks(0, 50);
    std::vector<Sent> again = Drain();
    ASSERT_FALSE(again.empty());
    EXPECT_NE(again[0].ssrc(), first);
    EXPECT_TRUE(again[0].marker());
}

TEST_F(RtpPath, Rfc2833EventIsReportedOnceWhenItsFirstEndArrives) {
    Answer();
    const uint32_t ssrc = 77;
    Deliver({Rtp(101, 1, 8000, ssrc, Event(7, false, 0)), Rtp(101, 2, 8000, ssrc, Event(7, false, 320))});
    EXPECT_TRUE(call_->Dtmf().empty());
    Deliver({Rtp(101, 3, 8000, ssrc, Event(7, true, 800)), Rtp(101, 3, 8000, ssrc, Event(7, true, 800)),
             Rtp(101, 3, 8000, ssrc, Event(7, true, 800))});
    Deliver({Rtp(101, 4, 8000, ssrc, Event(7, false, 320))});  // late
    // Out of range, then one at timestamp 0, then the same digit again later.
    Deliver({Rtp(101, 5, 9000, ssrc, Event(16, true, 800))});
    Deliver({Rtp(101, 6, 0, ssrc, Event(2, true, 1600))});
    Deliver({Rtp(101, 7, 20000, ssrc, Event(7, true, 400)), Rtp(101, 8, 20000, ssrc, Event(7, true, 400))});
    EXPECT_EQ(call_->Dtmf(), (std::vector<DtmfReport>{{4, 7, 100}, {4, 2, 200}, {4, 7, 50}}));
    EXPECT_EQ(tap_->received, 0) << "events are not audio";
}

TEST_F(RtpPath, BadDatagramsAreDroppedAndGoodAudioReachesTheTap) {
    Answer({MakeCodecFormat("PCMU", 0, 8000, ""), MakeCodecFormat("GSM", 3, 8000, "")});
    const std::vector<uint8_t> silence(160, 0xFF);
    Deliver({Rtp(0, 1, 160, 9, silence, 0x40),                     // version 1
             Rtp(18, 2, 160, 9, silence),                          // no decoder
             Rtp(3, 3, 160, 9, std::vector<uint8_t>(10, 0xD0)),    // a GSM frame cut short
             Rtp(0, 4, 160, 9, std::vector<uint8_t>(1100, 0xFF)),  // decodes beyond the buffer
             Rtp(0, 5, 160, 9, {}, 0x80 | 0x20)});                 // padding longer than the body
    EXPECT_EQ(tap_->received, 0);
    Deliver({Rtp(0, 6, 320, 9, silence)});
    EXPECT_EQ(tap_->received, 160);
    EXPECT_GT(call_->receiveLevels, 0);

    call_->media->PauseReceiving();
    Deliver({Rtp(0, 7, 480, 9, silence)});
    EXPECT_EQ(tap_->received, 160) << "paused receiving drops audio";
    call_->media->ResumeReceiving();
    Deliver({Rtp(0, 8, 640, 9, silence)});
    EXPECT_EQ(tap_->received, 320);
}

TEST_F(RtpPath, RtcpIsDrained) {
    Answer();
    platform::Ipv4Endpoint to{kLoopback, static_cast<uint16_t>(call_->media->GetLocalMedia().rtcpPort)};
    const uint8_t report[8] = {0x80, 201, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer_.SendTo(report, sizeof report, to));
    pollfd p{call_->media->GetRTCPSocket(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    call_->media->OnReceive(1);
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing left to read";
}

TEST_F(RtpPath, CloseStopsBothDirectionsAndLeavesTheEngine) {
    Answer();
    EXPECT_EQ(RTPSender::Instance().CallCount(), 1u);
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), 1u);
    call_->media->CloseMedia();
    EXPECT_FALSE(call_->media->IsSending());
    EXPECT_TRUE(call_->media->IsReceivingPaused());
    EXPECT_EQ(RTPSender::Instance().CallCount(), 0u);
    EXPECT_EQ(RTPReceiver::Instance().RtpSocketCount(), 0u);
    call_->media->OnSendTick(1000);  // a late tick or read finds nothing to use
    call_->media->OnReceive(0);
    call_->media->OnReceive(1);
    EXPECT_TRUE(Drain().empty());
}

}  // namespace

namespace {

// An owner whose level report takes as long as the test says.
class SlowReportCall : public FakeCall {
public:
    using FakeCall::FakeCall;
    void ReportSendLevel(int level) override {
        inReport = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FakeCall::ReportSendLevel(level);
        inReport = false;
    }
    std::atomic<bool> inReport{false};
    std::atomic<bool> release{false};
};

}  // namespace

// The owner may be destroyed as soon as StopSending returns, so a level
// report the media timer has started must end first and none may follow.
TEST_F(RtpPath, StopSendingWaitsForALevelReportAndNoneFollows) {
    SlowReportCall slow(network_);
    ASSERT_TRUE(slow.media->OpenMediaAnswering(Remote({MakeCodecFormat("PCMU", 0, 8000, "")})));
    ASSERT_TRUE(slow.media->IsSending());
    std::thread tick([&] { slow.media->OnSendTick(20); });
    EXPECT_TRUE(calltest::WaitFor([&] { return slow.inReport.load(); }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        slow.media->StopSending();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped) << "StopSending returned while the owner was still being told its level";
    slow.release = true;
    tick.join();
    stopper.join();
    EXPECT_TRUE(stopped);
    const int reports = slow.sendLevels;
    slow.media->OnSendTick(60);
    EXPECT_EQ(slow.sendLevels, reports) << "no report after the stop";
}
