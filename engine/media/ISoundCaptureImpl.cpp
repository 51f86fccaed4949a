/*
 * Captures 8 kHz 16-bit mono from the device into a byte ring written by the device callback, and
 * serves the media path's reads by media time. Start anchors position 0 to the current write
 * cursor. Each Read turns its millisecond position into a ring offset through adjustment_, which
 * SyncReadPosition moves to keep the read behind the cursor. A DTMF tone, while on, replaces the
 * microphone samples.
 */
#include "engine/media/ISoundCaptureImpl.h"

#include <cstring>

using media::kBytesPerSecond;
using media::kRingBytes;
using media::RingDistance;
using media::RingOffset;

MTObjects::THolder<ISoundCapture> ISoundCaptureImpl::Create(std::shared_ptr<platform::SoundDevice> device) {
    return MTObjects::THolder<ISoundCapture>(new ISoundCaptureImpl(std::move(device)));
}

ISoundCaptureImpl::ISoundCaptureImpl(std::shared_ptr<platform::SoundDevice> device) : device_(std::move(device)) {
    if (device_ && device_->Direction() == platform::SoundDirection::Capture) {
        // 20 ms callbacks: the media path reads 20 ms blocks.
        stream_ = device_->OpenStream(platform::SoundFormat{8000, 1}, 160, *this);
    }
    valid_ = stream_ != nullptr;
}

ISoundCaptureImpl::~ISoundCaptureImpl() {
    if (stream_) stream_->Stop();
    stream_.reset();
}

// Runs on the device callback; the release store on cursor_ publishes the written bytes to the
// acquire loads in Start and SyncReadPosition.
void ISoundCaptureImpl::ConsumeCapture(const int16_t* in, size_t frames) {
    uint32_t cursor = cursor_.load(std::memory_order_relaxed);
    ring_.Write(cursor, in, static_cast<uint32_t>(frames * 2));
    cursor_.store(RingOffset(static_cast<int64_t>(cursor) + static_cast<int64_t>(frames) * 2),
                  std::memory_order_release);
}

bool ISoundCaptureImpl::Start(int64_t positionMs) {
    if (!valid_) return false;
    startMs_.store(positionMs, std::memory_order_relaxed);
    // adjustment_ maps media position 0 to the bytes the device writes next, and the ring is
    // cleared so that stale audio is not read.
    adjustment_.store(cursor_.load(std::memory_order_acquire), std::memory_order_relaxed);
    ring_.Fill(0, kRingBytes);
    // Called under the call's send lock, which the media timer waits for:
    // the device is not waited for.
    if (stream_->RequestStart()) return true;
    startRefused_.store(true);
    return false;
}

bool ISoundCaptureImpl::Stop() {
    if (!valid_) return false;
    return stream_->Stop();
}

void ISoundCaptureImpl::StartTone(int event) {
    if (!valid_) return;
    // Low byte the event, the rest a sequence number so a repeated event restarts.
    uint32_t previous = toneRequest_.load(std::memory_order_relaxed);
    // Worked example: with request 0x0105 (sequence 1, event 5), StartTone(5) stores 0x0205, which
    // differs from toneApplied_, so Read restarts the tone. An event outside 0-15 is stored as
    // 255.
    toneRequest_.store((((previous >> 8) + 1) << 8) | static_cast<uint8_t>(event < 0 || event > 15 ? 255 : event),
                       std::memory_order_relaxed);
    toneOn_.store(true, std::memory_order_relaxed);
}

bool ISoundCaptureImpl::SyncReadPosition(uint32_t n, int64_t positionBytes, uint32_t& offset) {
    const uint32_t B = kBytesPerSecond;
    uint32_t A = adjustment_.load(std::memory_order_relaxed);
    const uint32_t end = RingOffset(static_cast<int64_t>(A) + positionBytes + n);
    const uint32_t c = cursor_.load(std::memory_order_acquire);
    // d is the ring distance from the block's end to the write cursor; the branches below choose
    // from it how the read position moves.
    const uint32_t d = RingDistance(kRingBytes, end, c);
    bool usable = true;
    if (d > 2 * B) {
        // Far behind, or ahead of what exists: end 10 blocks behind the cursor.
        A = RingOffset(static_cast<int64_t>(A) - RingDistance(kRingBytes, c, end) - 10 * static_cast<int64_t>(n));
        catchingUp_ = false;
        ring_.Fill(0, kRingBytes);
        usable = false;
        resyncs_.fetch_add(1, std::memory_order_relaxed);
    } else if (d < n) {
        A = RingOffset(static_cast<int64_t>(A) - n);
        catchingUp_ = false;
        usable = false;
    } else if (d > B) {
        A = RingOffset(static_cast<int64_t>(A) + d - 10 * static_cast<int64_t>(n));
        catchingUp_ = false;
        resyncs_.fetch_add(1, std::memory_order_relaxed);
    } else if (catchingUp_ || d > 10 * n) {
        if (d < 2 * n) {
            catchingUp_ = false;
        } else {
            catchingUp_ = true;
            skip_ = (skip_ + 1) % 10;
            if (skip_ == 0) A = RingOffset(static_cast<int64_t>(A) + n);
        }
    }
    adjustment_.store(A, std::memory_order_relaxed);
    offset = RingOffset(static_cast<int64_t>(A) + positionBytes);
    return usable;
}

int ISoundCaptureImpl::Read(int16_t* buffer, int ms, int64_t positionMs) {
    // 0 tells the caller to send nothing: an invalid capture, no buffer, or a block outside
    // 1..kMaxBlockMs ms.
    if (!valid_ || !buffer || ms <= 0 || ms > media::kMaxBlockMs) return 0;
    const uint32_t n = kBytesPerSecond * static_cast<uint32_t>(ms) / 1000;
    int64_t positionBytes = 0;
    if (!media::PositionBytes(positionMs, startMs_.load(std::memory_order_relaxed), positionBytes)) return 0;
    uint32_t offset = 0;
    // The position is synchronised even while a tone plays, so the ring read stays aligned when
    // the tone stops.
    const bool usable = SyncReadPosition(n, positionBytes, offset);

    if (toneOn_.load(std::memory_order_relaxed)) {
        const uint32_t request = toneRequest_.load(std::memory_order_relaxed);
        if (request != toneApplied_) {
            const int event = static_cast<int>(request & 0xff);
            // A new request word, even for the same event, reinitialises the tone; 255 becomes -1,
            // which the generator plays as silence.
            tone_.Init(8000, 12000, event == 255 ? -1 : event);
            toneApplied_ = request;
        }
        tone_.Generate(buffer, static_cast<int>(n / 2));
        return static_cast<int>(n);
    }
    // Blocks made unusable by a resync and muted capture both send n bytes of zeros, so packets
    // keep their timing.
    if (!usable || muted_.load(std::memory_order_relaxed)) {
        std::memset(buffer, 0, n);
        return static_cast<int>(n);
    }
    ring_.Read(offset, buffer, n);
    return static_cast<int>(n);
}
