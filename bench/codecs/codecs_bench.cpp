// Per-packet cost of the built-in codecs and of in-band DTMF detection, on
// 20 ms blocks (160 samples at 8 kHz) as the media threads see them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/codecs/G711Codec.h"
#include "engine/codecs/GSMCodec.h"
#include "engine/media/DtmfDetector.h"

namespace {

constexpr int kSamples = 160;

// Sums sines at 180, 910 and 2300 Hz, with sample i at time i/8000 s; their peaks add to at most
// 6000+3000+1500 = 10500, so the int16_t cast stays in range.
std::vector<int16_t> Voice(int samples) {
    std::vector<int16_t> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        double t = i / 8000.0;
        out[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 180 * t) +
                                                           3000 * std::sin(2 * std::numbers::pi * 910 * t) +
                                                           1500 * std::sin(2 * std::numbers::pi * 2300 * t));
    }
    return out;
}

void G711Encode(benchmark::State& state) {
    MTObjects::THolder<G711Codec> codec(new G711Codec);
    codec->SetMode(static_cast<int>(state.range(0)));
    std::vector<int16_t> pcm = Voice(kSamples);
    uint8_t out[kSamples];
    for (auto _ : state) {
        // Set afresh each pass so that every iteration offers Encode the same 160-byte output
        // room.
        int room = kSamples;
        // The input length is in bytes: 160 samples × 2 = 320.
        codec->Encode(pcm.data(), kSamples * 2, out, room);
        benchmark::DoNotOptimize(out);
    }
}
// Runs once per mode; each Arg reaches the body as state.range(0).
BENCHMARK(G711Encode)->Arg(G711Codec::kModeUlaw)->Arg(G711Codec::kModeAlaw);

void G711Decode(benchmark::State& state) {
    MTObjects::THolder<G711Codec> codec(new G711Codec);
    codec->SetMode(static_cast<int>(state.range(0)));
    std::vector<int16_t> pcm = Voice(kSamples);
    uint8_t encoded[kSamples];
    int room = kSamples;
    // Encoded once before the loop, so only Decode is timed.
    codec->Encode(pcm.data(), kSamples * 2, encoded, room);
    int16_t out[kSamples];
    for (auto _ : state) {
        int bytes = kSamples * 2;
        codec->Decode(encoded, kSamples, out, bytes);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(G711Decode)->Arg(G711Codec::kModeUlaw)->Arg(G711Codec::kModeAlaw);

void GSMEncodeDecodeFrame(benchmark::State& state) {
    MTObjects::THolder<GSMCodec> encoder(new GSMCodec);
    MTObjects::THolder<GSMCodec> decoder(new GSMCodec);
    // Fifty blocks, 8000 samples, one second of audio: offset steps a block each pass and wraps to
    // 0 after 50 passes (8000 % 8000), so the encoder meets successive frames.
    std::vector<int16_t> pcm = Voice(kSamples * 50);
    uint8_t frame[GSMCodec::kFrameBytes];
    int16_t out[kSamples];
    size_t offset = 0;
    for (auto _ : state) {
        int room = sizeof frame;
        encoder->Encode(pcm.data() + offset, kSamples * 2, frame, room);
        int bytes = kSamples * 2;
        decoder->Decode(frame, GSMCodec::kFrameBytes, out, bytes);
        benchmark::DoNotOptimize(out);
        offset = (offset + kSamples) % pcm.size();
    }
}
BENCHMARK(GSMEncodeDecodeFrame);

void DtmfProcessBlock(benchmark::State& state) {
    DtmfDetector detector;
    std::vector<int16_t> pcm = Voice(kSamples);
    uint32_t timestamp = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.Process(timestamp, pcm.data(), kSamples));
        // Advances by one block of samples, like an 8 kHz media clock, while the same block is fed
        // each time.
        timestamp += kSamples;
    }
}
BENCHMARK(DtmfProcessBlock);

}  // namespace

BENCHMARK_MAIN();
