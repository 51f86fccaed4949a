#include "engine/media/ISoundPlayerImpl.h"

#include <algorithm>

#include "engine/media/FilePlayerRegistry.h"

using media::kBytesPerSecond;
using media::kRingBytes;
using media::RingDistance;
using media::RingOffset;

MTObjects::THolder<ISoundPlayer> ISoundPlayerImpl::Create() {
    return CreateOn(FilePlayerRegistry::Instance().PlaybackDevice());
}

MTObjects::THolder<ISoundPlayer> ISoundPlayerImpl::CreateOn(std::shared_ptr<platform::SoundDevice> device) {
    return MTObjects::THolder<ISoundPlayer>(new ISoundPlayerImpl(std::move(device)));
}

ISoundPlayerImpl::ISoundPlayerImpl(std::shared_ptr<platform::SoundDevice> device) : device_(std::move(device)) {
    if (device_ && device_->Direction() == platform::SoundDirection::Playback) {
        stream_ = device_->OpenStream(platform::SoundFormat{8000, 1}, 160, *this);
    }
    valid_ = stream_ != nullptr;
}

ISoundPlayerImpl::~ISoundPlayerImpl() {
    if (stream_) stream_->Stop();
    stream_.reset();
}

void ISoundPlayerImpl::RenderPlayback(int16_t* out, size_t frames) {
    const uint64_t played = played_.load(std::memory_order_relaxed);
    const uint32_t cursor = RingOffset(static_cast<int64_t>(played));
    const uint32_t bytes = static_cast<uint32_t>(frames * 2);
    ring_.Read(cursor, out, bytes);
    // What was played is gone: when the far end sends nothing (held, or a
    // pause in its packets) the ring comes round to silence, not to its old
    // contents. The send tick's clearing only runs while the call sends.
    ring_.Fill(cursor, bytes);
    const float gain = gain_.load(std::memory_order_relaxed);
    if (gain != 1.0f) {
        for (size_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(out[i] * gain);
    }
    played_.store(played + bytes, std::memory_order_release);
    rendered_.fetch_add(frames, std::memory_order_relaxed);
    if (frames > largestRender_.load(std::memory_order_relaxed))
        largestRender_.store(static_cast<uint32_t>(frames), std::memory_order_relaxed);
}

bool ISoundPlayerImpl::Start(int64_t positionMs) {
    if (!valid_) return false;
    startMs_.store(positionMs, std::memory_order_relaxed);
    played_.store(0, std::memory_order_relaxed);
    queuedUntil_ = 0;
    ClearBuffer(true);
    steadyLead_ = kBytesPerSecond / 5;
    // Our device has no separate write cursor: data may go right at the play cursor.
    adjustment_.store(Cursor(), std::memory_order_relaxed);
    // Called on the RTP reader, which never waits for the device.
    if (stream_->RequestStart()) return true;
    startRefused_.store(true);
    return false;
}

bool ISoundPlayerImpl::Stop() {
    if (!valid_) return false;
    return stream_->Stop();
}

void ISoundPlayerImpl::SetMute(bool mute) {
    if (!valid_) return;
    muted_.store(mute, std::memory_order_relaxed);
    ClearBuffer(true);
}

void ISoundPlayerImpl::SetVolume(int volume) {
    if (!valid_) return;
    volume = media::ClampVolume(volume);
    volume_.store(volume, std::memory_order_relaxed);
    gain_.store(media::GainOfVolume(volume), std::memory_order_relaxed);
}

int ISoundPlayerImpl::GetVolume() { return valid_ ? volume_.load(std::memory_order_relaxed) : 0; }

void ISoundPlayerImpl::ClearBuffer(bool whole) {
    if (!valid_) return;
    if (whole) {
        ring_.Fill(0, kRingBytes);
        clearedUpTo_.store(0, std::memory_order_relaxed);
        return;
    }
    const uint32_t from = clearedUpTo_.load(std::memory_order_relaxed);
    const uint32_t c = Cursor();
    const uint32_t length = RingDistance(kRingBytes, from, c);
    if (length <= kBytesPerSecond) return;
    ring_.Fill(from, length);
    clearedUpTo_.store(RingOffset(static_cast<int64_t>(from) + length), std::memory_order_relaxed);
}

bool ISoundPlayerImpl::WouldOverwrite(const int16_t* block, uint32_t at, uint32_t bytes) const {
    int16_t held[kBytesPerSecond * media::kMaxBlockMs / 1000 / 2];
    bytes = std::min<uint32_t>(bytes, sizeof held);
    ring_.Read(at, held, bytes);
    for (uint32_t i = 0; i < bytes / 2; ++i)
        if (held[i] != 0 && held[i] != block[i]) return true;
    return false;
}

bool ISoundPlayerImpl::SyncWritePosition(const int16_t* block, uint32_t n, int64_t positionBytes, uint32_t& offset) {
    const uint32_t B = kBytesPerSecond;
    uint32_t W = adjustment_.load(std::memory_order_relaxed);
    const uint32_t start = RingOffset(static_cast<int64_t>(W) + positionBytes);
    const uint64_t played = played_.load(std::memory_order_acquire);
    const uint32_t c = RingOffset(static_cast<int64_t>(played));
    const uint32_t d = RingDistance(kRingBytes, c, start);
    // The audio queued ahead of the cursor, and where it ends.
    const uint32_t queued =
        queuedUntil_ > played ? static_cast<uint32_t>(std::min<uint64_t>(queuedUntil_ - played, kRingBytes - n)) : 0;
    const uint32_t queueEnd = RingOffset(static_cast<int64_t>(c) + queued);
    const bool continues = start == queueEnd;
    bool write = true;
    bool requeued = false;
    if (d > 2 * B || (d > B && !continues) ||
        (d < queued && WouldOverwrite(block, start, std::min(n, queued - d)))) {
        // Out of step with the queue: behind the cursor (a late packet, or
        // the first of a bunch after the reader waited), or the far clock
        // jumped, forward by more than a second or back onto the queued
        // audio. The block follows the queued audio, or starts at the
        // cursor when none is left, and the blocks after it follow without
        // a gap: lateness costs only itself, a jump nothing, and nothing
        // the ring holds is overwritten. A queue of over a second takes no
        // more: that would only add delay.
        if (queued > B) {
            write = false;
        } else {
            W = RingOffset(static_cast<int64_t>(W) + RingDistance(kRingBytes, start, queueEnd));
        }
        catchingUp_ = false;
        resyncs_.fetch_add(1, std::memory_order_relaxed);
    } else if (d < n) {
        W = RingOffset(static_cast<int64_t>(W) + n);
        catchingUp_ = false;
    } else if (d > B) {
        // More than a second ahead, straight after the queued audio: the
        // device stood still while packets came on (a stall of ours or of
        // the sound server). The block takes the lead the stream had
        // before, so the audio already queued just past the cursor plays on
        // into it: what the device missed is skipped, without a silent
        // stretch or a lasting delay. The queue beyond is for time the
        // device lost; it is cleared so it never plays.
        catchingUp_ = false;
        const uint32_t lead = steadyLead_;
        W = RingOffset(static_cast<int64_t>(W) + lead - static_cast<int64_t>(d));
        ring_.Fill(RingOffset(static_cast<int64_t>(c) + lead), kRingBytes - lead);
        requeued = true;
        resyncs_.fetch_add(1, std::memory_order_relaxed);
    } else if (catchingUp_ || d > 10 * n) {
        if (d < 2 * n) {
            catchingUp_ = false;
        } else {
            catchingUp_ = true;
            skip_ = (skip_ + 1) % 10;
            if (skip_ == 0) {
                // Dropping this block lets the next one take its place.
                W = RingOffset(static_cast<int64_t>(W) - n);
                write = false;
            }
        }
    } else {
        steadyLead_ = d + n;
    }
    adjustment_.store(W, std::memory_order_relaxed);
    offset = RingOffset(static_cast<int64_t>(W) + positionBytes);
    if (write) {
        const uint64_t end = played + RingDistance(kRingBytes, c, offset) + n;
        if (end > queuedUntil_ || requeued) queuedUntil_ = end;
    }
    return write;
}

int ISoundPlayerImpl::Write(const int16_t* buffer, int ms, int64_t positionMs) {
    if (!valid_ || !buffer || ms <= 0 || ms > media::kMaxBlockMs) return 0;
    const uint32_t n = kBytesPerSecond * static_cast<uint32_t>(ms) / 1000;
    int64_t positionBytes = 0;
    if (!media::PositionBytes(positionMs, startMs_.load(std::memory_order_relaxed), positionBytes)) return 0;
    uint32_t offset = 0;
    if (!SyncWritePosition(buffer, n, positionBytes, offset) || muted_.load(std::memory_order_relaxed)) {
        return static_cast<int>(n);
    }
    ring_.Write(offset, buffer, n);
    return static_cast<int>(n);
}

uint32_t ISoundPlayerImpl::LeadBytes(int64_t positionMs) const {
    int64_t positionBytes = 0;
    if (!media::PositionBytes(positionMs, startMs_.load(std::memory_order_relaxed), positionBytes)) return 0;
    const uint32_t start = RingOffset(static_cast<int64_t>(adjustment_.load(std::memory_order_relaxed)) + positionBytes);
    return RingDistance(kRingBytes, Cursor(), start);
}
