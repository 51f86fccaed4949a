/*
 * Tests the G.711 codec in its ulaw and alaw modes. Single samples are encoded and single codes
 * decoded against stated values. Every 16-bit sample is round-tripped to check order and error,
 * and all 256 codes are decoded against sox when it is installed. The Encode and Decode buffer
 * rules are checked too: room is given in bytes and updated, a short room fails, and zero room
 * asks for the size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/codecs/G711Codec.h"
#include "engine/mtobjects/THolder.h"
#include "tests/ini/TempDir.h"

namespace {

MTObjects::THolder<G711Codec> MakeCodec(int mode) {
    MTObjects::THolder<G711Codec> codec(new G711Codec);
    codec->SetMode(mode);
    return codec;
}

// Encodes exactly one sample: two input bytes, room for one code byte, and a zero return for
// success.
uint8_t EncodeOne(G711Codec& codec, int16_t sample) {
    uint8_t code = 0;
    int room = 1;
    EXPECT_EQ(codec.Encode(&sample, 2, &code, room), 0);
    return code;
}

// Decodes one code byte into room for one sample, two bytes.
int16_t DecodeOne(G711Codec& codec, uint8_t code) {
    int16_t sample = 0;
    int room = 2;
    EXPECT_EQ(codec.Decode(&code, 1, &sample, room), 0);
    return sample;
}

struct EncodeCase {
    const char* name;
    int mode;
    int16_t sample;
    uint8_t code;
};

class G711Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(G711Encode, GivesTheTableCode) {
    auto codec = MakeCodec(GetParam().mode);
    EXPECT_EQ(EncodeOne(*codec, GetParam().sample), GetParam().code);
}

// Mode 0 is ulaw and mode 8 is alaw, as the naming lambda for G711FullRange shows; the expected
// codes are taken as stated.
INSTANTIATE_TEST_SUITE_P(
    StatedValues, G711Encode,
    ::testing::Values(EncodeCase{"Ulaw0", 0, 0, 0xFF}, EncodeCase{"UlawMinus4", 0, -4, 0x7E},
                      EncodeCase{"Ulaw1000", 0, 1000, 0xCE}, EncodeCase{"UlawMinus1TruncatesToZero", 0, -1, 0xFF},
                      EncodeCase{"UlawFullScale", 0, 32767, 0x80}, EncodeCase{"UlawMinusFullScale", 0, -32768, 0x00},
                      EncodeCase{"Alaw0", 8, 0, 0xD5}, EncodeCase{"AlawMinus4", 8, -4, 0x55},
                      EncodeCase{"Alaw1000", 8, 1000, 0xFA}, EncodeCase{"AlawNegativeBoundary", 8, -31744, 0x2A},
                      EncodeCase{"AlawFullScale", 8, 32767, 0xAA}, EncodeCase{"AlawMinusFullScale", 8, -32768, 0x2A}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    int mode;
    uint8_t code;
    int16_t sample;
};

class G711Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(G711Decode, GivesTheExpansion) {
    auto codec = MakeCodec(GetParam().mode);
    EXPECT_EQ(DecodeOne(*codec, GetParam().code), GetParam().sample);
}

INSTANTIATE_TEST_SUITE_P(
    StatedValues, G711Decode,
    ::testing::Values(DecodeCase{"UlawFF", 0, 0xFF, 0}, DecodeCase{"Ulaw00", 0, 0x00, -32124},
                      DecodeCase{"Ulaw80", 0, 0x80, 32124}, DecodeCase{"Ulaw7F", 0, 0x7F, 0},
                      DecodeCase{"UlawCE", 0, 0xCE, 988}, DecodeCase{"AlawD5", 8, 0xD5, 8},
                      DecodeCase{"Alaw55", 8, 0x55, -8}, DecodeCase{"Alaw2A", 8, 0x2A, -32256},
                      DecodeCase{"AlawAA", 8, 0xAA, 32256}, DecodeCase{"AlawFA", 8, 0xFA, 1008}),
    [](const auto& info) { return std::string(info.param.name); });

class G711FullRange : public ::testing::TestWithParam<int> {};

// Over every 16-bit sample: the round trip never goes down as the input goes
// up, and lands on a level next to the input (within one quantisation step).
TEST_P(G711FullRange, RoundTripIsMonotonicAndWithinOneStep) {
    auto codec = MakeCodec(GetParam());
    std::vector<int16_t> input;
    // All 65536 sample values in ascending order, so that neighbouring outputs can be compared for
    // monotonicity.
    for (int s = -32768; s <= 32767; ++s) input.push_back(static_cast<int16_t>(s));
    std::vector<uint8_t> encoded(input.size());
    std::vector<int16_t> output(input.size());
    int encodedBytes = static_cast<int>(encoded.size());
    // Lengths go in bytes: twice the sample count for PCM and one code byte per sample, so
    // encodedBytes starts equal to the sample count.
    ASSERT_EQ(codec->Encode(input.data(), static_cast<int>(input.size() * 2), encoded.data(), encodedBytes), 0);
    int pcmBytes = static_cast<int>(output.size() * 2);
    ASSERT_EQ(codec->Decode(encoded.data(), encodedBytes, output.data(), pcmBytes), 0);
    // Decode writes the number of bytes it produced back into pcmBytes, and that must cover every
    // sample.
    ASSERT_EQ(pcmBytes, static_cast<int>(input.size() * 2));

    std::set<int> levelSet;
    // The distinct decoded levels of all 256 codes, kept sorted by the set. Codes that share a
    // level, such as the two ulaw codes that give 0, count once.
    for (int code = 0; code < 256; ++code) levelSet.insert(DecodeOne(*codec, static_cast<uint8_t>(code)));
    std::vector<int> levels(levelSet.begin(), levelSet.end());

    for (size_t i = 0; i < input.size(); ++i) {
        if (i > 0) {
            ASSERT_GE(output[i], output[i - 1]) << "at sample " << input[i];
        }
        auto at = std::lower_bound(levels.begin(), levels.end(), output[i]);
        // Each output must be exactly one of those levels, found with lower_bound.
        ASSERT_TRUE(at != levels.end() && *at == output[i]);
        // Gaps to the lower and upper neighbouring levels, or 0 where there is none, and the
        // larger gap is the allowed error. For example, a level 32 above its lower neighbour and
        // 64 below its upper one lets the input be up to 64 away.
        int below = at == levels.begin() ? 0 : *at - *(at - 1);
        int above = at + 1 == levels.end() ? 0 : *(at + 1) - *at;
        ASSERT_LE(std::abs(output[i] - input[i]), std::max(below, above)) << "at sample " << input[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, G711FullRange, ::testing::Values(G711Codec::kModeUlaw, G711Codec::kModeAlaw),
                         [](const auto& info) { return info.param == 8 ? std::string("Alaw") : std::string("Ulaw"); });

// Decoding is plain G.711 expansion: sox must agree on all 256 codes.
TEST_P(G711FullRange, DecodingMatchesSox) {
    // std::system returns nonzero when the shell cannot find sox, and then the test is skipped.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    std::vector<uint8_t> codes(256);
    for (int c = 0; c < 256; ++c) codes[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
    {
        std::ofstream file(dir.File("in.g711"), std::ios::binary);
        file.write(reinterpret_cast<const char*>(codes.data()), 256);
    }
    const std::string type = GetParam() == G711Codec::kModeAlaw ? "al" : "ul";
    // sox reads the bytes as headerless ulaw or alaw at 8000 Hz mono and writes signed 16-bit
    // little-endian samples. -D turns dithering off, so the output is the plain expansion.
    const std::string command = "sox -D -t " + type + " -r 8000 -c 1 '" + dir.File("in.g711") +
                                "' -t raw -e signed-integer -b 16 -L '" + dir.File("out.raw") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(dir.File("out.raw"), std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // 256 codes give 256 samples of two bytes each.
    ASSERT_EQ(raw.size(), 512u);

    auto codec = MakeCodec(GetParam());
    for (int c = 0; c < 256; ++c) {
        // Rebuilds each little-endian sample from its two bytes, low byte first, whatever the host
        // byte order.
        const int16_t expected = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * c]) | (static_cast<uint8_t>(raw[2 * c + 1]) << 8));
        EXPECT_EQ(DecodeOne(*codec, static_cast<uint8_t>(c)), expected) << "code " << c;
    }
}

TEST(G711Contract, RoomAndLengthRules) {
    auto codec = MakeCodec(G711Codec::kModeUlaw);
    std::vector<int16_t> pcm(160, 1000);
    std::vector<uint8_t> out(200, 0x11);

    // 159 bytes of room for 160 samples makes Encode return -1 and set room to 0.
    int room = 159;
    EXPECT_EQ(codec->Encode(pcm.data(), 320, out.data(), room), -1);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(out[0], 0x11);  // nothing written

    // Exact room succeeds, and room comes back as the number of bytes written.
    room = 160;
    EXPECT_EQ(codec->Encode(pcm.data(), 320, out.data(), room), 0);
    EXPECT_EQ(room, 160);

    // Size queries write nothing.
    room = 0;
    // With zero room the return is the number of code bytes needed, 160, whether or not an output
    // buffer is given.
    EXPECT_EQ(codec->Encode(pcm.data(), 320, out.data(), room), 160);
    EXPECT_EQ(codec->Encode(pcm.data(), 320, nullptr, room), 160);

    // An odd byte count leaves the last byte out.
    room = 200;
    // Seven bytes hold three whole samples, so three code bytes come out.
    EXPECT_EQ(codec->Encode(pcm.data(), 7, out.data(), room), 0);
    EXPECT_EQ(room, 3);

    std::vector<int16_t> decoded(100, 0x1111);
    // Ten codes need 20 bytes of PCM. A room of 19 gives -10, sets pcmBytes to 0 and leaves the
    // buffer as it was, while 20 succeeds, and zero room returns the 20 needed.
    int pcmBytes = 19;
    EXPECT_EQ(codec->Decode(out.data(), 10, decoded.data(), pcmBytes), -10);
    EXPECT_EQ(pcmBytes, 0);
    EXPECT_EQ(decoded[0], 0x1111);
    pcmBytes = 20;
    EXPECT_EQ(codec->Decode(out.data(), 10, decoded.data(), pcmBytes), 0);
    EXPECT_EQ(pcmBytes, 20);
    pcmBytes = 0;
    EXPECT_EQ(codec->Decode(out.data(), 10, decoded.data(), pcmBytes), 20);
}

}  // namespace
