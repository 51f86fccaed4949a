/*
 * Decodes a sound file with libsndfile into a two-half buffer of atomic samples, which the device
 * callback plays in a loop, and refills each half on the registry's notification thread once the
 * callback has moved on to the other half. Play fills the first half and registers the player.
 * RenderPlayback raises eventA_ or eventB_ at each half boundary, and FillHalf refills the half
 * just left: it loops the file, inserts pauses of silence and, after the last repetition, zeroes
 * halves until StopLocked stops the stream. fillLock_ serialises Play, Stop and refills; the
 * callback touches only atomics.
 */
#include "engine/media/FilePlayerImpl.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/media/FilePlayerRegistry.h"
#include "engine/media/SoundRing.h"
#include "platform/Log.h"

namespace {
// OpenFile refuses files with more channels than this, along with files that have no channel or a
// non-positive rate.
constexpr unsigned kMaxChannels = 8;
}

MTObjects::THolder<IFilePlayer> FilePlayerImpl::Create(const std::string& fileName, int loops, int pauseMs,
                                                       bool useRingDevice) {
    // An empty name gives an empty holder; any other name gives a player, which IsValidImpl
    // reports as invalid when the file or device could not be opened.
    if (fileName.empty()) return {};
    return MTObjects::THolder<IFilePlayer>(new FilePlayerImpl(fileName, loops, pauseMs, useRingDevice));
}

bool FilePlayerImpl::SetDevices(std::shared_ptr<platform::SoundDevice> playback,
                                std::shared_ptr<platform::SoundDevice> ring) {
    return FilePlayerRegistry::Instance().SetDevices(std::move(playback), std::move(ring));
}

void FilePlayerImpl::ShutdownAll() { FilePlayerRegistry::Instance().ShutdownAll(); }

FilePlayerImpl::FilePlayerImpl(const std::string& fileName, int loops, int pauseMs, bool useRingDevice)
    : loops_(loops < -1 ? -1 : loops), loopsRemaining_(loops_) {
    // On any failure here the constructor returns with valid_ false and no buffer, so Play returns
    // false and FillHalfLocked does nothing.
    if (!eventA_.IsValid() || !eventB_.IsValid() || !OpenFile(fileName)) return;

    // Whole frames in each half, so a frame never straddles the wrap.
    halfSamples_ = (kHalfBytes / 2) / channels_ * channels_;
    // Worked number: mono gives 8192 samples a half and three channels give 8190 (2730 frames), so
    // the cursor lands exactly on both half starts.
    buffer_.reset(new std::atomic<int16_t>[2 * halfSamples_]);
    for (uint32_t i = 0; i < 2 * halfSamples_; ++i) buffer_[i].store(0, std::memory_order_relaxed);
    half_.resize(halfSamples_);
    staging_.resize((kHalfBytes / 2) / channels_ * channels_);

    // The pause in bytes rounded up to a multiple of 4 and of the frame size.
    const uint64_t frameBytes = 2ull * channels_;
    const uint64_t step = std::lcm<uint64_t>(4, frameBytes);
    const uint64_t bytesPerSecond = static_cast<uint64_t>(rate_) * frameBytes;
    // Example: mono at 44100 Hz with 250 ms gives 88200 bytes a second and 22050 pause bytes,
    // rounded up to 22052 with a step of 4, so 11026 samples of silence; three channels would use
    // a step of 12.
    uint64_t pauseBytes = bytesPerSecond * static_cast<uint64_t>(std::max(0, pauseMs)) / 1000;
    pauseBytes = (pauseBytes + step - 1) / step * step;
    pauseSamples_ = static_cast<uint32_t>(std::min<uint64_t>(pauseBytes / 2, UINT32_MAX / 2));

    auto& registry = FilePlayerRegistry::Instance();
    device_ = useRingDevice ? registry.RingDevice() : registry.PlaybackDevice();
    if (device_ && device_->Direction() == platform::SoundDirection::Playback) {
        // Only a playback-direction device is used; each callback asks for rate/50 frames (20 ms),
        // and at least one frame.
        stream_ = device_->OpenStream(platform::SoundFormat{rate_, channels_}, std::max(1u, rate_ / 50), *this);
    }
    valid_ = stream_ != nullptr;
}

FilePlayerImpl::~FilePlayerImpl() {
    // The stream is stopped and released before the file is closed and the buffer goes, so no
    // callback runs during teardown.
    if (stream_) stream_->Stop();
    stream_.reset();
    if (file_) sf_close(file_);
}

bool FilePlayerImpl::OpenFile(const std::string& fileName) {
    if (fileName.size() > kMaxNameLength) {
        platform::Log(1, "* FilePlayer() - file name longer than %zu characters\n", kMaxNameLength);
        return false;
    }
    SF_INFO info{};
    file_ = sf_open(fileName.c_str(), SFM_READ, &info);
    if (!file_) {
        platform::Log(1, "* FilePlayer() - cannot open \"%s\": %s\n", fileName.c_str(), sf_strerror(nullptr));
        return false;
    }
    if (info.channels < 1 || static_cast<unsigned>(info.channels) > kMaxChannels || info.samplerate <= 0) {
        platform::Log(1, "* FilePlayer() - unusable format in \"%s\"\n", fileName.c_str());
        return false;
    }
    rate_ = static_cast<unsigned>(info.samplerate);
    channels_ = static_cast<unsigned>(info.channels);
    return true;
}

void FilePlayerImpl::RenderPlayback(int16_t* out, size_t frames) {
    // Runs on the device callback and takes no lock; it works on a local copy of the cursor and
    // publishes it once at the end.
    uint32_t pos = playPos_.load(std::memory_order_relaxed);
    const float gain = gain_.load(std::memory_order_relaxed);
    const uint32_t total = 2 * halfSamples_;
    for (size_t f = 0; f < frames; ++f) {
        // The cursor reaching a half's start means the other half is played.
        if (pos == 0 || pos == halfSamples_) {
            // raised_ is counted before the event is set, so the FillHalf this wakes already sees
            // the notification and marks it served.
            raised_.fetch_add(1, std::memory_order_release);
            (pos == 0 ? eventA_ : eventB_).Set();
        }
        for (unsigned c = 0; c < channels_; ++c) {
            const int16_t sample = buffer_[pos + c].load(std::memory_order_relaxed);
            *out++ = gain == 1.0f ? sample : static_cast<int16_t>(sample * gain);
        }
        // Both halfSamples_ and the total are whole frames, so stepping by channels_ hits 0 and
        // halfSamples_ exactly.
        pos += channels_;
        if (pos >= total) pos = 0;
    }
    playPos_.store(pos, std::memory_order_relaxed);
}

bool FilePlayerImpl::Play(int volume) {
    std::lock_guard guard(fillLock_);
    if (!stream_) return false;
    // A player may be played again after a real stop: start from the top.
    loopsRemaining_ = loops_;
    inPause_ = false;
    pauseRemaining_ = 0;
    finished_ = false;
    stopRequested_ = false;
    Rewind();
    auto& registry = FilePlayerRegistry::Instance();
    if (!registry.Add(this)) {
        platform::Log(1, "* FilePlayer::Play() - too many players to watch, not played\n");
        return false;
    }
    // With the cursor at 0, the callback's first frame raises eventA_, so the thread fills the
    // second half while the first, filled below, plays.
    playPos_.store(0, std::memory_order_relaxed);
    SetVolume(volume);
    // served_ catches up with raised_ so that notifications from an earlier run do not count as
    // pending.
    served_.store(raised_.load(std::memory_order_acquire), std::memory_order_relaxed);
    FillHalfLocked(0);
    if (!stream_->Start()) {
        registry.Remove(this);
        return false;
    }
    return true;
}

bool FilePlayerImpl::Stop() {
    std::lock_guard guard(fillLock_);
    return StopLocked();
}

bool FilePlayerImpl::StopLocked() {
    // Without a stream every call takes this branch and only mutes.
    if (!stopRequested_ || !stream_) {
        // Silence at once; the buffer runs on until the notification thread
        // (or a second Stop) stops it for real.
        SetVolume(-10000);
        finished_ = true;
        stopRequested_ = true;
        return true;
    }
    // A second call stops the stream, leaves the registry and resets the flags, so Play can start
    // the player again.
    stream_->Stop();
    FilePlayerRegistry::Instance().Remove(this);
    Rewind();
    finished_ = false;
    stopRequested_ = false;
    return true;
}

void FilePlayerImpl::SetVolume(int volume) {
    volume = media::ClampVolume(volume);
    volume_.store(volume, std::memory_order_relaxed);
    gain_.store(media::GainOfVolume(volume), std::memory_order_relaxed);
}

int FilePlayerImpl::GetVolume() { return stream_ ? volume_.load(std::memory_order_relaxed) : 0; }

uint32_t FilePlayerImpl::PendingNotifications() const {
    return raised_.load(std::memory_order_acquire) - served_.load(std::memory_order_acquire);
}

void FilePlayerImpl::FillHalf(platform::Waitable* event) {
    std::lock_guard guard(fillLock_);
    // raised_ is read before the fill and stored into served_ after it, so a notification raised
    // during the fill stays pending. The event is reset before the fill, so a Set that lands
    // during the fill is not lost.
    const uint32_t raised = raised_.load(std::memory_order_acquire);
    const bool isA = event == &eventA_;
    (isA ? eventA_ : eventB_).Reset();
    // A: the cursor has just passed offset 0, so the second half is free.
    FillHalfLocked(isA ? halfSamples_ : 0);
    served_.store(raised, std::memory_order_release);
}

void FilePlayerImpl::FillHalfLocked(uint32_t halfStart) {
    if (!buffer_) return;
    const size_t total = halfSamples_;
    // Past the end every half is zeroed. The first such fill only marks finished_; the next one
    // calls StopLocked, which mutes; the one after that stops the stream. After an explicit Stop,
    // the next fill stops for real.
    if (loopsRemaining_ == 0 || finished_) {
        std::fill(half_.begin(), half_.end(), 0);
        for (size_t i = 0; i < total; ++i) buffer_[halfStart + i].store(0, std::memory_order_relaxed);
        const bool wasFinished = finished_;
        if (wasFinished) StopLocked();
        finished_ = true;
        return;
    }
    size_t pos = 0;
    while (pos < total) {
        if (inPause_) {
            const size_t k = std::min<size_t>(total - pos, pauseRemaining_);
            std::fill(half_.begin() + static_cast<long>(pos), half_.begin() + static_cast<long>(pos + k), 0);
            pos += k;
            pauseRemaining_ -= static_cast<uint32_t>(k);
            if (pauseRemaining_ == 0) inPause_ = false;
            continue;
        }
        // An endless file with no pause lets ReadStream rewind by itself, so the wrap happens
        // inside one read.
        const bool loopInside = pauseSamples_ == 0 && loopsRemaining_ == -1;
        const size_t wanted = total - pos;
        const size_t got = ReadStream(half_.data() + pos, wanted, loopInside);
        if (got == wanted) break;
        pos += got;
        // The file has ended.
        const bool gaveNothing = samplesSinceRewind_ == 0;
        Rewind();
        if (gaveNothing) {
            // Repeating a file with no data would fill silence forever.
            loopsRemaining_ = 0;
        } else if (loopsRemaining_ != -1) {
            // Worked example: loops 2, a 5000-sample file, 8192-sample halves and no pause. The
            // first fill gets 5000 samples, counts down to 1 and reads 3192 more. The next fill
            // gets the last 1808, counts down to 0 and zeroes the remaining 6384, so the file
            // plays twice.
            --loopsRemaining_;
        }
        if (loopsRemaining_ == 0) {
            std::fill(half_.begin() + static_cast<long>(pos), half_.end(), 0);
            break;
        }
        // The pause begins on the next pass of this loop, and pauseRemaining_ carries it into
        // later halves.
        if (pauseSamples_ > 0) {
            inPause_ = true;
            pauseRemaining_ = pauseSamples_;
        }
    }
    for (size_t i = 0; i < total; ++i) buffer_[halfStart + i].store(half_[i], std::memory_order_relaxed);
}

size_t FilePlayerImpl::ReadStream(int16_t* destination, size_t count, bool loop) {
    size_t copied = 0;
    while (copied < count) {
        if (stagingTaken_ == stagingCount_) {
            const sf_count_t n = sf_read_short(file_, staging_.data(), static_cast<sf_count_t>(staging_.size()));
            // A read error or the end of the file leaves zero staged samples.
            stagingCount_ = n > 0 ? static_cast<size_t>(n) : 0;
            stagingTaken_ = 0;
        }
        const size_t available = stagingCount_ - stagingTaken_;
        if (available == 0) {
            // If a freshly rewound file still gives nothing, the rest is zeroed and the short
            // count is returned, so an empty file cannot spin here.
            if (!loop || samplesSinceRewind_ == 0) {
                std::fill(destination + copied, destination + count, 0);
                return copied;
            }
            Rewind();
            continue;
        }
        const size_t k = std::min(available, count - copied);
        std::memcpy(destination + copied, staging_.data() + stagingTaken_, k * sizeof(int16_t));
        stagingTaken_ += k;
        copied += k;
        samplesSinceRewind_ += k;
    }
    return copied;
}

void FilePlayerImpl::Rewind() {
    // The staged samples are dropped too, since they would otherwise play before the start.
    if (file_) sf_seek(file_, 0, SEEK_SET);
    stagingCount_ = 0;
    stagingTaken_ = 0;
    samplesSinceRewind_ = 0;
}
