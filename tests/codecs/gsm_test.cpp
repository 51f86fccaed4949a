/*
 * Tests the GSM codec, which works on whole frames of 160 samples, each encoded as kFrameBytes
 * bytes (33, by the size checks). Size queries and the Encode and Decode rules for partial frames
 * and short room come first. Then come a damaged frame, a round trip on a speech-like signal
 * scored by signal-to-noise ratio, and a byte-for-byte comparison with sox's GSM encoder when sox
 * is installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codecs/GSMCodec.h"
#include "engine/mtobjects/THolder.h"
#include "tests/ini/TempDir.h"
#include "test_signals.h"

namespace {

constexpr int kFrameSamples = 160;

// Sizes the output for whole frames only and expects Encode to fill it exactly. Callers pass
// multiples of 160 samples, since a partial frame makes Encode return -1.
std::vector<uint8_t> EncodeAll(GSMCodec& codec, const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> out(pcm.size() / kFrameSamples * GSMCodec::kFrameBytes);
    int room = static_cast<int>(out.size());
    EXPECT_EQ(codec.Encode(pcm.data(), static_cast<int>(pcm.size() * 2), out.data(), room), 0);
    EXPECT_EQ(room, static_cast<int>(out.size()));
    return out;
}

TEST(GSMCodecSizes, WholeFramesOnly) {
    MTObjects::THolder<GSMCodec> codec(new GSMCodec);
    // 640 bytes are two frames, so 66 bytes; 100 bytes are less than one frame and give 0. Decoded
    // sizes mirror this, and 34 bytes, not a whole number of frames, give 0.
    EXPECT_EQ(codec->GetEncodedSize(nullptr, 640), 66);
    EXPECT_EQ(codec->GetEncodedSize(nullptr, 100), 0);
    EXPECT_EQ(codec->GetDecodedSize(nullptr, 66), 640);
    EXPECT_EQ(codec->GetDecodedSize(nullptr, 34), 0);
    EXPECT_EQ(codec->GetPayLoadID(), 3);
    EXPECT_EQ(codec->GetAliasID(), 3);
    // 160 samples at 8000 Hz last 20 ms.
    EXPECT_EQ(codec->MinPacketTime(), 20);
}

TEST(GSMCodecContract, PartialFramesAndShortRoomAreRefused) {
    MTObjects::THolder<GSMCodec> codec(new GSMCodec);
    std::vector<int16_t> pcm(400, 500);
    std::vector<uint8_t> out(100, 0x11);

    int room = 100;
    // 330 bytes is not a whole number of 320-byte frames, and 32 bytes of room is one short of a
    // frame. Both return -1 with room set to 0.
    EXPECT_EQ(codec->Encode(pcm.data(), 330, out.data(), room), -1);
    EXPECT_EQ(room, 0);
    room = 32;
    EXPECT_EQ(codec->Encode(pcm.data(), 320, out.data(), room), -1);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(out[0], 0x11);
    room = 33;
    EXPECT_EQ(codec->Encode(pcm.data(), 320, out.data(), room), 0);
    EXPECT_EQ(room, 33);
    room = 100;
    // No input encodes nothing and succeeds with room 0.
    EXPECT_EQ(codec->Encode(pcm.data(), 0, out.data(), room), 0);
    EXPECT_EQ(room, 0);

    std::vector<int16_t> decoded(400, 0x1111);
    int pcmBytes = 800;
    // 34 bytes are not whole frames, and 33 bytes need 320 bytes of room, so 319 fails. Both
    // return -10, set pcmBytes to 0 and leave the buffer as it was.
    EXPECT_EQ(codec->Decode(out.data(), 34, decoded.data(), pcmBytes), -10);
    EXPECT_EQ(pcmBytes, 0);
    pcmBytes = 319;
    EXPECT_EQ(codec->Decode(out.data(), 33, decoded.data(), pcmBytes), -10);
    EXPECT_EQ(pcmBytes, 0);
    EXPECT_EQ(decoded[0], 0x1111);
}

TEST(GSMCodecContract, DamagedFrameFailsTheWholePayloadAndWritesNothing) {
    MTObjects::THolder<GSMCodec> codec(new GSMCodec);
    std::vector<int16_t> pcm = testsignals::SpeechLike(2 * kFrameSamples);
    std::vector<uint8_t> frames = EncodeAll(*codec, pcm);
    frames[GSMCodec::kFrameBytes] = 0x00;  // second frame loses its magic nibble

    std::vector<int16_t> decoded(2 * kFrameSamples, 0x1111);
    int pcmBytes = static_cast<int>(decoded.size() * 2);
    // The first frame is intact, yet it is not written either: the decode fails as a whole.
    EXPECT_EQ(codec->Decode(frames.data(), static_cast<int>(frames.size()), decoded.data(), pcmBytes), -10);
    EXPECT_EQ(pcmBytes, 0);
    EXPECT_EQ(decoded[0], 0x1111);
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0, error = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(reference[i]) - decoded[i];
        error += d * d;
    }
    // The error energy is held at 1 or more, so identical signals give a finite value instead of
    // dividing by zero. Error at a quarter of the signal energy gives about 6.02 dB, just over the
    // threshold below.
    return 10.0 * std::log10(signal / std::max(error, 1.0));
}

TEST(GSMCodecRoundTrip, SpeechLikeSignalKeepsItsShape) {
    MTObjects::THolder<GSMCodec> encoder(new GSMCodec);
    // A separate decoder, so the round trip cannot lean on state left in the encoder.
    MTObjects::THolder<GSMCodec> decoder(new GSMCodec);
    // Two seconds at 8000 Hz, 100 frames.
    std::vector<int16_t> pcm = testsignals::SpeechLike(8000 * 2);
    std::vector<uint8_t> frames = EncodeAll(*encoder, pcm);

    std::vector<int16_t> decoded(pcm.size());
    int pcmBytes = static_cast<int>(decoded.size() * 2);
    ASSERT_EQ(decoder->Decode(frames.data(), static_cast<int>(frames.size()), decoded.data(), pcmBytes), 0);
    ASSERT_EQ(pcmBytes, static_cast<int>(pcm.size() * 2));
    // GSM full rate keeps the waveform only roughly; a broken codec (wrong
    // frame order, byte swap, lost state) gives an SNR near or below 0 dB.
    const double snr = SnrDb(pcm, decoded);
    // Recorded as a test property, so the value appears in gtest's XML output.
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_GT(snr, 6.0);
}

TEST(GSMCodecReference, FramesMatchSoxByteForByte) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    std::vector<int16_t> pcm = testsignals::SpeechLike(8000);
    {
        std::ofstream raw(dir.File("in.raw"), std::ios::binary);
        raw.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    // sox encodes the same one second (50 frames) of raw signed 16-bit little-endian mono at 8000
    // Hz into its GSM format, with dithering off.
    const std::string command = "sox -D -t raw -r 8000 -e signed-integer -b 16 -c 1 -L '" + dir.File("in.raw") +
                                "' -t gsm '" + dir.File("out.gsm") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream gsmFile(dir.File("out.gsm"), std::ios::binary);
    std::vector<uint8_t> reference((std::istreambuf_iterator<char>(gsmFile)), std::istreambuf_iterator<char>());

    MTObjects::THolder<GSMCodec> codec(new GSMCodec);
    std::vector<uint8_t> ours = EncodeAll(*codec, pcm);
    // Sizes are checked first, so the byte comparison is between equal lengths.
    ASSERT_EQ(reference.size(), ours.size());
    EXPECT_TRUE(reference == ours);
}

}  // namespace
