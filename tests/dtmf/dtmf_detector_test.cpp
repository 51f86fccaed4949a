/*
 * Tests DtmfDetector on synthesized audio. Audio builds tones, silence, noise and voice-like
 * harmonics, and Detect feeds them in fixed-size packets with advancing timestamps, recording
 * which event codes come back and at which sample. The cases cover each of the sixteen keys,
 * minimum tone length, twist limits, one digit following another without a gap, rejection of
 * non-digit audio, packet size and timestamp wrap, and Reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/media/DtmfDetector.h"

namespace {

constexpr double kRows[4] = {697, 770, 852, 941};
constexpr double kColumns[4] = {1209, 1336, 1477, 1633};
// Row and column of each event code 0-15.
constexpr int kRowOf[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
// Example: event 0 is kRowOf[0]=3 and kColumnOf[0]=1, giving 941 Hz with 1336 Hz. Event 1 is 697
// Hz with 1209 Hz.
constexpr int kColumnOf[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};

// Builds test audio piece by piece.
class Audio {
public:
    // position_ keeps counting across calls, so each piece continues the time axis at 8 kHz
    // instead of restarting phase at zero. An empty parts list produces zeros, which is how
    // Silence works.
    Audio& Tones(std::initializer_list<std::pair<double, double>> parts, int samples) {
        for (int i = 0; i < samples; ++i, ++position_) {
            double value = 0;
            for (const auto& [hz, amplitude] : parts) value += amplitude * std::sin(2 * std::numbers::pi * hz * position_ / 8000.0);
            Push(value);
        }
        return *this;
    }
    Audio& Digit(int event, int samples, double rowAmplitude = 6000, double columnAmplitude = 6000) {
        return Tones({{kRows[kRowOf[event]], rowAmplitude}, {kColumns[kColumnOf[event]], columnAmplitude}}, samples);
    }
    Audio& Silence(int samples) { return Tones({}, samples); }
    // The fixed seed makes the noise repeat exactly from run to run. position_ still advances so
    // later tones stay on the same time axis.
    Audio& Noise(int samples, double amplitude, uint32_t seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
        for (int i = 0; i < samples; ++i, ++position_) Push(uniform(random));
        return *this;
    }
    const std::vector<int16_t>& Samples() const { return samples_; }

private:
    // Rounds, then clamps to the int16 range, so a summed value of 40000 is stored as 32767.
    void Push(double value) {
        value = std::round(value);
        samples_.push_back(static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value));
    }
    std::vector<int16_t> samples_;
    long position_ = 0;
};

struct Report {
    int event;
    // This is the offset of the first sample of that packet, not the exact sample where the
    // decision was made, unless the packet size is 1.
    size_t atSample;  // index of the sample whose packet returned it
};

// Feeds the audio in packets as the receive path does and collects what comes back.
std::vector<Report> Detect(const std::vector<int16_t>& audio, int packet = 160, uint32_t firstTimestamp = 0) {
    DtmfDetector detector;
    std::vector<Report> reports;
    // The last packet may be short. For example, 1600 samples in packets of 333 give starts 0,
    // 333, 666, 999 and 1332, and the last carries 268 samples.
    for (size_t offset = 0; offset < audio.size(); offset += static_cast<size_t>(packet)) {
        int count = static_cast<int>(std::min<size_t>(static_cast<size_t>(packet), audio.size() - offset));
        // The timestamp is computed in uint32, so it wraps. A start of 0xFFFFFFFF-500 plus an
        // offset of 800 becomes 299.
        int event = detector.Process(firstTimestamp + static_cast<uint32_t>(offset), audio.data() + offset, count);
        // -1 means the packet produced no report.
        if (event != -1) reports.push_back({event, offset});
    }
    return reports;
}

std::vector<int> Events(const std::vector<Report>& reports) {
    std::vector<int> events;
    for (const auto& report : reports) events.push_back(report.event);
    return events;
}

TEST(DtmfDetector, EverySixteenDigitsIsReportedOnceAfterItEnds) {
    for (int event = 0; event < 16; ++event) {
        SCOPED_TRACE("event " + std::to_string(event));
        Audio audio;
        // 800 samples are 100 ms at 8 kHz. The trailing silence is needed because a digit is only
        // reported after its tone ends.
        audio.Digit(event, 800).Silence(800);
        EXPECT_EQ(Events(Detect(audio.Samples())), std::vector<int>{event});
    }
}

TEST(DtmfDetector, ZeroIsReportedOnTheSecondBlockAfterTheToneEnds) {
    // 828 samples: nine whole blocks of tone.
    Audio audio;
    audio.Digit(0, 9 * DtmfDetector::kBlockSamples).Silence(800);
    // A packet size of 1 makes atSample the exact sample at which the report was returned.
    std::vector<Report> reports = Detect(audio.Samples(), 1);
    ASSERT_EQ(Events(reports), std::vector<int>{0});
    // Block 10 (the second silent one) is judged when block 11 begins.
    EXPECT_EQ(reports[0].atSample, 11u * DtmfDetector::kBlockSamples);
}

struct DurationCase {
    const char* name;
    int samples;
    bool reported;
};

class DtmfDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DtmfDuration, ShortTonesAreDropped) {
    Audio audio;
    audio.Digit(5, GetParam().samples).Silence(800);
    // The case names count blocks of 276/3 = 92 samples. The test expects tones of three blocks or
    // fewer to be dropped and tones of four blocks or more to be reported.
    EXPECT_EQ(Events(Detect(audio.Samples())), GetParam().reported ? std::vector<int>{5} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, DtmfDuration,
                         ::testing::Values(DurationCase{"ThreeBlocks", 276, false}, DurationCase{"FourBlocks", 368, true},
                                           DurationCase{"OneBlock", 92, false}, DurationCase{"Long", 8000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TwistCase {
    const char* name;
    int event;
    double rowDb;  // row level relative to the column
    bool reported;
};

class DtmfTwist : public ::testing::TestWithParam<TwistCase> {};

TEST_P(DtmfTwist, LimitsDependOnWhichToneIsStronger) {
    const double weaker = 3000;
    // The dB difference becomes an amplitude ratio that boosts the stronger tone. For example,
    // rowDb -7 gives a factor of about 2.24, so the column is about 6720 and the row is 3000. The
    // cases expect a stronger column to be tolerated only up to less than a stronger row.
    const double factor = std::pow(10.0, std::abs(GetParam().rowDb) / 20.0);
    const double row = GetParam().rowDb >= 0 ? weaker * factor : weaker;
    const double column = GetParam().rowDb >= 0 ? weaker : weaker * factor;
    Audio audio;
    audio.Digit(GetParam().event, 800, row, column).Silence(800);
    EXPECT_EQ(Events(Detect(audio.Samples())), GetParam().reported ? std::vector<int>{GetParam().event} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, DtmfTwist,
                         ::testing::Values(TwistCase{"Key1Column4dB", 1, -4, true}, TwistCase{"Key1Column7dB", 1, -7, false},
                                           TwistCase{"KeyDRow7dB", 15, 7, true}, TwistCase{"KeyDRow9dB", 15, 9, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DtmfDetector, OneThenTwoWithoutSilenceReportsOneWhenTwoIsFirstSeen) {
    Audio audio;
    audio.Digit(1, 800).Digit(2, 800).Silence(800);
    // 80-sample packets divide 800 exactly, so the change from 1 to 2 falls on a packet boundary.
    std::vector<Report> reports = Detect(audio.Samples(), 80);
    ASSERT_EQ(Events(reports), (std::vector<int>{1, 2}));
    // 1 comes while 2 is still sounding, within its first blocks.
    EXPECT_GE(reports[0].atSample, 800u);
    // 1 must be reported after 2 starts but within three blocks of it, since no silence separates
    // them.
    EXPECT_LT(reports[0].atSample, 800u + 3 * DtmfDetector::kBlockSamples);
}

struct RejectCase {
    const char* name;
    Audio audio;
};

std::vector<RejectCase> RejectCases() {
    std::vector<RejectCase> cases;
    cases.push_back({"Silence", Audio().Silence(16000)});
    cases.push_back({"WhiteNoise", Audio().Noise(16000, 8000, 7)});
    // Both tones have an amplitude of 12, far below the default 6000, and are expected to be too
    // quiet to count.
    cases.push_back({"QuietDigit", Audio().Digit(5, 800, 12, 12).Silence(800)});
    // The third tone is weaker, so the strongest row and column stay the same every block.
    cases.push_back({"ThirdDtmfFrequency", Audio().Tones({{697, 5000}, {1209, 5000}, {1477, 2500}}, 800).Silence(800)});
    // The pair for key 1 plus a third tone at 2098 Hz as strong as either of them, which the
    // detector is expected to refuse.
    cases.push_back({"StrongGuardFrequency", Audio().Tones({{697, 5000}, {1209, 5000}, {2098, 5000}}, 800).Silence(800)});
    // A vowel-like sound: many harmonics of a 120 Hz voice.
    Audio vowel;
    // The amplitudes fall with the harmonic number. The harmonics span the row band and reach into
    // the column band, at 1200 Hz near 1209 Hz and 1320 Hz near 1336 Hz.
    std::initializer_list<std::pair<double, double>> harmonics = {{120, 3000}, {240, 2500}, {360, 2000}, {480, 1800},
                                                                  {600, 1500}, {720, 1400}, {840, 1200}, {960, 1000},
                                                                  {1080, 800}, {1200, 700}, {1320, 600}, {1440, 500}};
    vowel.Tones(harmonics, 16000);
    cases.push_back({"SpeechLike", vowel});
    return cases;
}

// Lets gtest print a case by its name instead of dumping the bytes of its Audio member.
void PrintTo(const RejectCase& c, std::ostream* out) { *out << c.name; }

class DtmfRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(DtmfRejects, NoDigit) { EXPECT_TRUE(Detect(GetParam().audio.Samples()).empty()); }

INSTANTIATE_TEST_SUITE_P(Cases, DtmfRejects, ::testing::ValuesIn(RejectCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DtmfDetector, PacketSizesAndWrappingTimestampsDoNotMatter) {
    Audio audio;
    audio.Silence(300).Digit(9, 800).Silence(400).Digit(11, 600).Silence(800);
    for (int packet : {1, 92, 160, 333}) {
        // The second start lies 500 samples before the uint32 limit, so the timestamps wrap inside
        // the first tone.
        for (uint32_t first : {0u, 0xFFFFFFFFu - 500u}) {
            SCOPED_TRACE("packet " + std::to_string(packet) + " first timestamp " + std::to_string(first));
            EXPECT_EQ(Events(Detect(audio.Samples(), packet, first)), (std::vector<int>{9, 11}));
        }
    }
}

TEST(DtmfDetector, ResetForgetsAHalfHeardDigit) {
    Audio audio;
    audio.Digit(4, 800);
    DtmfDetector detector;
    // The digit is heard in full, but no silence follows it, so no report is due yet.
    detector.Process(0, audio.Samples().data(), 800);
    detector.Reset();
    std::vector<int16_t> silence(1600, 0);
    // Without Reset, the silence would end digit 4 and report it. The expected -1 shows the
    // half-heard digit is forgotten.
    EXPECT_EQ(detector.Process(5000, silence.data(), 1600), -1);
    // The test expects a null sample pointer to give -1 rather than a report.
    EXPECT_EQ(detector.Process(0, nullptr, 10), -1);
}

}  // namespace
