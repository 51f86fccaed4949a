#pragma once
// The 5-second looping ring both call sound objects work on, addressed in
// bytes of 8 kHz 16-bit mono like the media path counts. The device thread
// and the media threads touch it at once by design (the drift rules keep them
// apart); each sample is a relaxed atomic so that overlap is defined.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace media {

constexpr uint32_t kRingBytes = 80000;      // S: 5 s
constexpr uint32_t kBytesPerSecond = 16000;  // B
// Longest block Read and Write take: the drift windows (10 blocks behind or
// ahead, 2 s at most) only make sense for blocks well below a second.
constexpr int kMaxBlockMs = 200;

// Forward distance from `from` to `to` in a ring of `size` bytes.
inline uint32_t RingDistance(uint32_t size, uint32_t from, uint32_t to) {
    return to >= from ? to - from : size + to - from;
}

// Any signed 64-bit byte count reduced into [0, kRingBytes), kept even so
// offsets stay on sample boundaries.
inline uint32_t RingOffset(int64_t bytes) {
    int64_t r = bytes % static_cast<int64_t>(kRingBytes);
    if (r < 0) r += kRingBytes;
    return static_cast<uint32_t>(r) & ~1u;
}

// Bytes from the start position to a position, both in milliseconds, reduced
// modulo the ring (callers only ever want a ring offset, and adding the
// adjustment and a block to a far position must not overflow); false when the
// difference does not fit (a corrupt position, not a real stream).
inline bool PositionBytes(int64_t positionMs, int64_t startMs, int64_t& bytes) {
    int64_t ms;
    if (__builtin_sub_overflow(positionMs, startMs, &ms)) return false;
    if (__builtin_mul_overflow(ms, static_cast<int64_t>(kBytesPerSecond / 1000), &bytes)) return false;
    bytes %= static_cast<int64_t>(kRingBytes);
    return true;
}

class SampleRing {
public:
    static constexpr uint32_t kSamples = kRingBytes / 2;

    SampleRing() : samples_(new std::atomic<int16_t>[kSamples]) { Fill(0, kRingBytes); }

    // Byte offset and length; wraps like a two-part lock of the ring.
    void Fill(uint32_t offset, uint32_t bytes) {
        uint32_t at = (offset / 2) % kSamples;
        for (uint32_t i = 0; i < bytes / 2; ++i) {
            samples_[at].store(0, std::memory_order_relaxed);
            if (++at == kSamples) at = 0;
        }
    }
    void Write(uint32_t offset, const int16_t* from, uint32_t bytes) {
        uint32_t at = (offset / 2) % kSamples;
        for (uint32_t i = 0; i < bytes / 2; ++i) {
            samples_[at].store(from[i], std::memory_order_relaxed);
            if (++at == kSamples) at = 0;
        }
    }
    void Read(uint32_t offset, int16_t* to, uint32_t bytes) const {
        uint32_t at = (offset / 2) % kSamples;
        for (uint32_t i = 0; i < bytes / 2; ++i) {
            to[i] = samples_[at].load(std::memory_order_relaxed);
            if (++at == kSamples) at = 0;
        }
    }

private:
    std::unique_ptr<std::atomic<int16_t>[]> samples_;
};

// Software gain for volumes in hundredths of a decibel (0 full, -10000 silent).
inline int ClampVolume(int volume) { return volume > 0 ? 0 : (volume < -10000 ? -10000 : volume); }
float GainOfVolume(int volume);

}  // namespace media
