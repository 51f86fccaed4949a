/*
 * Runs sixteen Goertzel filters over received audio and turns each block's energies into digit
 * events. Process feeds every sample to all filters and, once a block is complete, converts the
 * filter states into energies for Decide. Decide picks the strongest row and column, rejects
 * blocks that fail the energy, twist or other-tone tests, and tracks one active digit across
 * blocks. A digit is returned only from the block that shows it has ended, and only if it lasted
 * long enough.
 */
#include "engine/media/DtmfDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Rows 697 770 852 941, columns 1209 1336 1477 1633, then the guard set.
constexpr double kFrequencies[16] = {697, 770, 852, 941, 1209, 1336, 1477, 1633,
                                     402, 444, 491, 543, 2098, 2319, 2563, 2833};

// Event codes by row and column (star 10, hash 11, A-D 12-15).
constexpr uint8_t kEvents[4][4] = {
    {1, 2, 3, 12},
    {4, 5, 6, 13},
    {7, 8, 9, 14},
    {10, 0, 11, 15},
};

// Index of the strongest of four energies; ties keep the lower index.
int Strongest(const double* energy) {
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (std::max(energy[i], 0.0) > std::max(energy[best], 0.0)) best = i;
    return best;
}

}  // namespace

void DtmfDetector::Reset() {
    for (int i = 0; i < kFilters; ++i) {
        s1_[i] = s2_[i] = energy_[i] = 0.0;
        coefficient_[i] = 2.0 * std::cos(2.0 * std::numbers::pi * kFrequencies[i] / 8000.0);
    }
    digitActive_ = false;
    firstCall_ = true;
    samplesInBlock_ = 0;
}

int DtmfDetector::Process(uint32_t timestamp, const int16_t* samples, int count) {
    int result = -1;
    if (samples == nullptr || count <= 0) return result;
    if (firstCall_) {
        blockStart_ = timestamp;
        firstCall_ = false;
    }
    for (int i = 0; i < count; ++i) {
        // A block is closed only when the sample after it arrives, so the last 92 samples of a
        // Process wait for the next call; that sample opens the new block, hence the count of 1.
        if (samplesInBlock_ == kBlockSamples) {
            for (int f = 0; f < kFilters; ++f) {
                energy_[f] = s1_[f] * s1_[f] + s2_[f] * s2_[f] - coefficient_[f] * s1_[f] * s2_[f];
                s1_[f] = s2_[f] = 0.0;
            }
            int decided = Decide(blockStart_);
            blockStart_ = timestamp + static_cast<uint32_t>(i);
            if (decided != -1) result = decided;
            samplesInBlock_ = 1;
        } else {
            ++samplesInBlock_;
        }
        const double x = samples[i];
        for (int f = 0; f < kFilters; ++f) {
            const double s0 = coefficient_[f] * s1_[f] - s2_[f] + x;
            s2_[f] = s1_[f];
            s1_[f] = s0;
        }
    }
    return result;
}

int DtmfDetector::Decide(uint32_t blockStart) {
    const int row = Strongest(energy_);
    const int column = Strongest(energy_ + 4);
    const double rowEnergy = std::max(energy_[row], 0.0);
    const double columnEnergy = std::max(energy_[4 + column], 0.0);

    // Twist example: row 1,000,000 and column 5,000,000 gives 5,000,000 × 0.251 = 1,255,000, which
    // is above the row, so the block is rejected.
    bool valid = rowEnergy >= kMinimumEnergy && columnEnergy >= kMinimumEnergy;
    if (valid) {
        if (columnEnergy > rowEnergy)
            valid = columnEnergy * kColumnTwist <= rowEnergy;
        else
            valid = rowEnergy * kRowTwist <= columnEnergy;
    }
    if (valid) {
        const double weaker = std::min(rowEnergy, columnEnergy);
        const double limit = weaker * (weaker > kStrongToneEnergy ? kStrongOtherToneFactor : kOtherToneFactor);
        // The strongest row and column always pass, since the weaker energy is above its own
        // limit; a third DTMF tone, or any guard tone next to a pair, rejects the block.
        int strong = 0;
        for (int f = 0; f < 8; ++f)
            if (energy_[f] > limit) ++strong;
        if (strong > 2) valid = false;
        if (strong == 2)
            for (int f = 8; f < kFilters; ++f)
                if (energy_[f] > limit) valid = false;
    }

    if (valid) {
        const uint8_t digit = kEvents[row][column];
        lastSeen_ = blockStart;
        if (digitActive_ && digit_ == digit) {
            // digitStart_ is the end of the digit's first block, so blockStart - digitStart_ runs
            // 0, 92, 184: the fourth valid block (184 > 160) is the first to confirm the digit.
            if (blockStart - confirmedLength_ - digitStart_ > kGapSamples)
                confirmedLength_ = static_cast<uint16_t>(blockStart - digitStart_);
            return -1;
        }
        int result = -1;
        if (digitActive_ && confirmedLength_ != 0) result = digit_;
        digit_ = digit;
        digitActive_ = true;
        digitStart_ = blockStart + kBlockSamples;
        confirmedLength_ = 0;
        return result;
    }

    if (!digitActive_) return -1;
    // One invalid block after the last valid one (gap 92) drops an unconfirmed digit but keeps a
    // confirmed one; a second (gap 184) ends it and reports it.
    if (blockStart - lastSeen_ <= kGapSamples) {
        if (confirmedLength_ == 0) digitActive_ = false;
        return -1;
    }
    digitActive_ = false;
    return confirmedLength_ != 0 ? digit_ : -1;
}
