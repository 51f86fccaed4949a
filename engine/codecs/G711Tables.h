#pragma once
// The G.711 conversion tables, built at compile time: one look-up per sample.
// The encoders take a 14-bit index (the sample divided by 4, truncated toward
// zero, modulo 16384); the decoder takes a code byte, mu-law first, then A-law
// at +256.
#include <array>
#include <cstdint>

namespace g711 {

constexpr int kEncodeTableSize = 16384;

struct Tables {
    std::array<uint8_t, kEncodeTableSize> ulawEncode{};
    std::array<uint8_t, kEncodeTableSize> alawEncode{};
    std::array<int16_t, 512> decode{};
};

// The 14-bit index read as a two's-complement value.
constexpr int IndexValue(int index) { return index >= kEncodeTableSize / 2 ? index - kEncodeTableSize : index; }

constexpr uint8_t UlawCode(int v) {
    constexpr int kLimits[8] = {63, 127, 255, 511, 1023, 2047, 4095, 8191};
    int p = v;
    int mask = 0xFF;
    if (p < 0) {
        p = -p;
        mask = 0x7F;
    }
    if (p > 8159) p = 8159;
    p += 33;
    for (int segment = 0; segment < 8; ++segment) {
        if (p <= kLimits[segment]) return static_cast<uint8_t>((segment * 16 + ((p >> (segment + 1)) & 15)) ^ mask);
    }
    return static_cast<uint8_t>(0x7F ^ mask);
}

constexpr uint8_t AlawCode(int v) {
    constexpr int kLimits[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};
    const int x = 4 * v;
    const int m = (x < 0 ? -x : x) >> 3;
    const int mask = x >= 0 ? 0xD5 : 0x55;
    for (int segment = 0; segment < 8; ++segment) {
        if (m <= kLimits[segment]) {
            int mantissa = segment < 2 ? (m >> 1) & 15 : (m >> segment) & 15;
            return static_cast<uint8_t>((segment * 16 + mantissa) ^ mask);
        }
    }
    return static_cast<uint8_t>(0x7F ^ mask);
}

constexpr int16_t UlawSample(uint8_t code) {
    const int u = ~code & 0xFF;
    const int t = ((u & 15) * 8 + 132) << ((u >> 4) & 7);
    return static_cast<int16_t>((u & 0x80) ? 132 - t : t - 132);
}

constexpr int16_t AlawSample(uint8_t code) {
    const int a = code ^ 0x55;
    int t = (a & 15) * 16;
    const int segment = (a >> 4) & 7;
    if (segment == 0)
        t += 8;
    else
        t = (t + 264) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

constexpr Tables BuildTables() {
    Tables tables;
    for (int i = 0; i < kEncodeTableSize; ++i) {
        tables.ulawEncode[i] = UlawCode(IndexValue(i));
        tables.alawEncode[i] = AlawCode(IndexValue(i));
    }
    for (int c = 0; c < 256; ++c) {
        tables.decode[c] = UlawSample(static_cast<uint8_t>(c));
        tables.decode[256 + c] = AlawSample(static_cast<uint8_t>(c));
    }
    return tables;
}

inline constexpr Tables kTables = BuildTables();

// The table index of a sample: s / 4 truncated toward zero, 14 low bits.
constexpr int EncodeIndex(int16_t sample) { return (sample / 4) & (kEncodeTableSize - 1); }

}  // namespace g711
