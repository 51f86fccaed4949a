#pragma once
// Finds DTMF digits sent in band in a call's received audio (8 kHz, 16-bit).
// Sixteen Goertzel filters run over blocks of 92 samples: the eight DTMF
// frequencies and eight guard frequencies beside them. A digit is reported
// once, after it has ended. One detector belongs to one call and is fed by one
// thread; it allocates nothing.
#include <cstdint>

class DtmfDetector {
public:
    static constexpr int kBlockSamples = 92;
    static constexpr uint32_t kGapSamples = 160;
    static constexpr double kMinimumEnergy = 400000.0;
    static constexpr double kColumnTwist = 0.251;  // column stronger than row
    static constexpr double kRowTwist = 0.158;     // row at least as strong as column
    static constexpr double kStrongToneEnergy = 1000000000.0;
    static constexpr double kStrongOtherToneFactor = 0.158;
    static constexpr double kOtherToneFactor = 0.01;

    DtmfDetector() { Reset(); }

    void Reset();
    // Feeds count samples, the first of which has RTP timestamp `timestamp`.
    // Returns the event code (0-15) of a digit that ended during this call (the
    // last one when several did), else -1.
    int Process(uint32_t timestamp, const int16_t* samples, int count);

private:
    static constexpr int kFilters = 16;

    int Decide(uint32_t blockStart);

    uint32_t blockStart_ = 0;
    int samplesInBlock_ = 0;
    double s1_[kFilters] = {};
    double s2_[kFilters] = {};
    double energy_[kFilters] = {};
    double coefficient_[kFilters] = {};
    bool firstCall_ = true;
    bool digitActive_ = false;
    uint8_t digit_ = 0;
    uint32_t digitStart_ = 0;
    uint32_t lastSeen_ = 0;
    uint16_t confirmedLength_ = 0;
};
