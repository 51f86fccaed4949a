/*
 * Hides a 32-bit value in two 32-bit words, 64 bit positions: fixed marker, clear, flag and parity
 * bits surround 48 data positions that carry the masked value, a check byte and a noise byte. The
 * variant set in the flags selects one of eight compile-time permutations of the data positions.
 * unscramblePasswordHash refuses words whose fixed bits, flags, parity or check byte do not match.
 */
#include "tunnel/wire/ProofScramble.h"

#include <openssl/rand.h>

#include <bit>
#include <cstddef>

namespace tunnel::wire {

namespace {

constexpr int kPositions = 64;
// 64 positions less 16 fixed ones: 4 markers, 3 flag pairs, 1 parity and 5 clear.
constexpr int kDataPositions = 48;  // 32 value bits, 8 check bits, 8 noise bits

constexpr std::array<int, 4> kMarkers{3, 22, 37, 58};
constexpr std::array<std::array<int, 2>, 3> kFlagPairs{{{9, 44}, {17, 51}, {28, 62}}};
constexpr int kParity = 12;
constexpr std::array<int, 5> kClear{0, 31, 33, 47, 55};

// The positions left for data, in ascending order.
constexpr std::array<int, kDataPositions> DataPositions() {
    std::array<bool, kPositions> fixed{};
    for (int p : kMarkers) fixed[p] = true;
    for (const auto& pair : kFlagPairs) fixed[pair[0]] = fixed[pair[1]] = true;
    fixed[kParity] = true;
    for (int p : kClear) fixed[p] = true;
    std::array<int, kDataPositions> data{};
    int n = 0;
    for (int p = 0; p < kPositions; ++p)
        if (!fixed[p] && n < kDataPositions) data[n++] = p;
    return data;
}

// Row v places data item i (value bits 0-31 from the most significant,
// check bits 32-39, noise bits 40-47) at data position (a*i + b) mod 48;
// each a is odd and not a multiple of 3, so every row is a permutation.
constexpr std::array<int, 8> kStep{5, 7, 11, 13, 19, 23, 29, 31};
constexpr std::array<int, 8> kShift{3, 17, 29, 41, 8, 22, 35, 11};

using Row = std::array<int, kDataPositions>;

constexpr std::array<Row, 8> Rows() {
    constexpr std::array<int, kDataPositions> data = DataPositions();
    std::array<Row, 8> rows{};
    for (int v = 0; v < 8; ++v)
        for (int i = 0; i < kDataPositions; ++i) rows[v][i] = data[(kStep[v] * i + kShift[v]) % kDataPositions];
    return rows;
}

constexpr std::array<Row, 8> kRows = Rows();

// Every position has exactly one role in every row.
constexpr bool RolesAreDistinct() {
    for (const Row& row : kRows) {
        std::array<int, kPositions> uses{};
        for (int p : kMarkers) ++uses[p];
        for (const auto& pair : kFlagPairs) ++uses[pair[0]], ++uses[pair[1]];
        ++uses[kParity];
        for (int p : kClear) ++uses[p];
        for (int p : row) ++uses[p];
        for (int u : uses)
            if (u != 1) return false;
    }
    return true;
}
// A compile-time check that no data position collides with a fixed one in any row.
static_assert(RolesAreDistinct());

constexpr int kCheckItem = 32;
constexpr int kNoiseItem = 40;

// Position p is bit p % 32 of word p / 32, so 37 is bit 5 of w[1].
bool Get(const ProofWords& w, int p) { return (w[p / 32] >> (p % 32)) & 1u; }
void Set(ProofWords& w, int p) { w[p / 32] |= 1u << (p % 32); }

uint32_t Mask(uint8_t noise, uint8_t check) {
    return ((uint32_t{noise} << 24) | (uint32_t{check} << 16) | (uint32_t{static_cast<uint8_t>(noise ^ check)} << 8) |
            uint32_t{static_cast<uint8_t>(noise + check)}) ^
           0x9E3779B9u;
}

uint8_t CheckByte(uint32_t value, uint8_t noise) {
    // The upper five bits hold the value's popcount mod 32 and the lower three the noise popcount
    // mod 8; 31 << 3 | 7 = 255 still fits.
    return static_cast<uint8_t>(((std::popcount(value) % 32) << 3) | (std::popcount(noise) % 8));
}

}  // namespace

ProofWords scramblePasswordHash(uint32_t value, uint8_t noise, uint8_t variant) {
    const int v = variant & 7;
    const Row& row = kRows[v];
    ProofWords w{0, 0};
    for (int p : kMarkers) Set(w, p);
    const uint8_t check = CheckByte(value, noise);
    // The mask depends on check, which depends on the unmasked value, so unscrambling must read
    // check and noise before removing the mask.
    const uint32_t masked = value ^ Mask(noise, check);
    for (int i = 0; i < 32; ++i)
        if ((masked >> (31 - i)) & 1u) Set(w, row[i]);
    for (int i = 0; i < 8; ++i) {
        if ((check >> (7 - i)) & 1u) Set(w, row[kCheckItem + i]);
        if ((noise >> (7 - i)) & 1u) Set(w, row[kNoiseItem + i]);
    }
    // Bit f of the variant picks which position of pair f is set; variant 5 sets 44, 17 and 62.
    for (int f = 0; f < 3; ++f) Set(w, kFlagPairs[f][(v >> f) & 1]);
    if (std::popcount(static_cast<unsigned>(v)) & 1) Set(w, kParity);
    return w;
}

ProofWords scramblePasswordHash(uint32_t value) {
    // Noise and variant only vary the words; they guard nothing, so a failed
    // draw may leave them 0.
    uint8_t draw[2] = {0, 0};
    if (RAND_bytes(draw, sizeof draw) != 1) draw[0] = draw[1] = 0;
    return scramblePasswordHash(value, draw[0], draw[1]);
}

std::optional<uint32_t> unscramblePasswordHash(const ProofWords& w) {
    for (int p : kMarkers)
        if (!Get(w, p)) return std::nullopt;
    for (int p : kClear)
        if (Get(w, p)) return std::nullopt;
    int v = 0;
    for (int f = 0; f < 3; ++f) {
        const bool first = Get(w, kFlagPairs[f][0]);
        const bool second = Get(w, kFlagPairs[f][1]);
        // Exactly one position of each pair is set; both or neither is refused.
        if (first == second) return std::nullopt;
        if (second) v |= 1 << f;
    }
    if (Get(w, kParity) != static_cast<bool>(std::popcount(static_cast<unsigned>(v)) & 1)) return std::nullopt;
    const Row& row = kRows[v];
    uint32_t masked = 0;
    for (int i = 0; i < 32; ++i)
        if (Get(w, row[i])) masked |= 1u << (31 - i);
    uint8_t check = 0;
    uint8_t noise = 0;
    for (int i = 0; i < 8; ++i) {
        if (Get(w, row[kCheckItem + i])) check |= static_cast<uint8_t>(1u << (7 - i));
        if (Get(w, row[kNoiseItem + i])) noise |= static_cast<uint8_t>(1u << (7 - i));
    }
    // The lower three check bits must match the noise read back, before the mask is removed.
    if (std::popcount(noise) % 8 != (check & 7)) return std::nullopt;
    const uint32_t value = masked ^ Mask(noise, check);
    // Last, the unmasked value's popcount must match the upper five check bits.
    if (std::popcount(value) % 32 != (check >> 3)) return std::nullopt;
    return value;
}

}  // namespace tunnel::wire
