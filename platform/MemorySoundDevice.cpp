/*
 * Simulates a sound device whose time moves only when the caller calls AdvanceUs. OpenDeviceStream
 * adds a Record and a Stream that is listed in streams_, and AdvanceUs walks that list, turns
 * elapsed microseconds into frames for each running stream and calls its callback block by block.
 * One mutex, lock_, guards the device state and every stream's flags, so Start, Stop, Vanish and
 * AdvanceUs never overlap. A Stream removes itself from the list when destroyed, while its Record
 * stays in records_, so its format and recording outlive it.
 */
#include "platform/MemorySoundDevice.h"

#include <algorithm>
#include <utility>

namespace platform {

// Holds references to its device and callback, so both must outlive the stream; index_ is its slot
// in the device's records_.
class MemorySoundDevice::Stream final : public SoundStream {
public:
    Stream(MemorySoundDevice& device, size_t index, SoundFormat format, unsigned block, SoundCallback& callback)
        : device_(device), index_(index), format_(format), block_(block), callback_(callback) {}
    ~Stream() override { device_.Detach(this); }

    bool Start() override {
        std::lock_guard guard(device_.lock_);
        // After Vanish, Start fails for good, even if SetUnavailable(false) lets new opens succeed
        // again; a successful Start clears any loss not yet taken.
        if (device_.vanished_) return false;
        running_ = true;
        lost_ = false;
        return true;
    }
    bool Stop() override {
        // Advance calls callbacks under the same lock, so once this returns
        // no callback of this stream is running or will run.
        std::lock_guard guard(device_.lock_);
        running_ = false;
        return true;
    }
    bool IsRunning() const override {
        std::lock_guard guard(device_.lock_);
        return running_;
    }
    bool TakeLoss() override {
        std::lock_guard guard(device_.lock_);
        // Reports a loss once: the flag is cleared as it is read, so a second call returns false
        // until Vanish stops this stream again while it runs.
        return std::exchange(lost_, false);
    }

private:
    friend class MemorySoundDevice;
    MemorySoundDevice& device_;
    size_t index_;
    SoundFormat format_;
    unsigned block_;
    SoundCallback& callback_;
    bool running_ = false;
    bool lost_ = false;
    // runningUs_ counts only the time the stream spent running, and frames_ counts the frames
    // already delivered; AdvanceUs derives the frames due from these totals.
    uint64_t runningUs_ = 0;
    uint64_t frames_ = 0;
};

MemorySoundDevice::MemorySoundDevice(SoundDirection direction, std::string id)
    : MemorySoundDevice(direction, std::move(id), Options{}) {}

MemorySoundDevice::MemorySoundDevice(SoundDirection direction, std::string id, Options options)
    : SoundDevice(direction, std::move(id)), options_(options) {}

MemorySoundDevice::~MemorySoundDevice() = default;

bool MemorySoundDevice::OffersFormat(const SoundFormat& format) {
    if (options_.onlyChannels != 0 && format.channels != options_.onlyChannels) return false;
    return options_.offersEveryRate || format.rate == options_.nativeRate;
}

std::unique_ptr<SoundStream> MemorySoundDevice::OpenDeviceStream(const SoundFormat& format, unsigned blockFrames,
                                                                 SoundCallback& callback) {
    std::lock_guard guard(lock_);
    // The record and the stream are added under one lock, so the new stream's index is the last
    // slot of records_.
    if (unavailable_) return nullptr;
    records_.push_back(Record{format, {}});
    auto stream = std::make_unique<Stream>(*this, records_.size() - 1, format, blockFrames, callback);
    streams_.push_back(stream.get());
    return stream;
}

void MemorySoundDevice::Vanish() {
    std::lock_guard guard(lock_);
    unavailable_ = true;
    vanished_ = true;
    for (Stream* stream : streams_) {
        // Only streams that are running are marked lost; a stream that was already stopped has no
        // loss to take.
        if (!stream->running_) continue;
        stream->running_ = false;
        stream->lost_ = true;
    }
}

void MemorySoundDevice::Detach(Stream* stream) {
    std::lock_guard guard(lock_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void MemorySoundDevice::AdvanceUs(uint64_t microseconds) {
    std::lock_guard guard(lock_);
    for (Stream* stream : streams_) {
        if (!stream->running_) continue;
        stream->runningUs_ += microseconds;
        // Frames due come from total running time, not from this step, so fractions carry over: at
        // 8000 Hz, three steps of 100 us make the frames due 0, then 1, then 2.
        const uint64_t due = stream->runningUs_ * stream->format_.rate / 1000000;
        const unsigned channels = stream->format_.channels;
        while (stream->frames_ < due) {
            // Each callback gets at most block_ frames: with a block of 160 and 400 frames due,
            // the callback sees 160, 160 and then 80.
            const size_t frames = static_cast<size_t>(std::min<uint64_t>(due - stream->frames_, stream->block_));
            // The buffer is zeroed for each block, so a capture stream without a source receives
            // silence and playback starts from silence too.
            scratch_.assign(frames * channels, 0);
            if (Direction() == SoundDirection::Capture) {
                // The source is given the stream's index of the block's first frame, so scripted
                // input continues seamlessly across blocks and steps.
                if (source_) source_(scratch_.data(), frames, channels, stream->frames_);
                stream->callback_.ConsumeCapture(scratch_.data(), frames);
            } else {
                stream->callback_.RenderPlayback(scratch_.data(), frames);
                // Recording starts on; samples rendered while it is off are never added to the
                // stream's record.
                if (recording_) {
                    auto& samples = records_[stream->index_].samples;
                    samples.insert(samples.end(), scratch_.begin(), scratch_.end());
                }
            }
            stream->frames_ += frames;
        }
    }
}

void MemorySoundDevice::SetCaptureSource(CaptureSource source) {
    std::lock_guard guard(lock_);
    source_ = std::move(source);
}

void MemorySoundDevice::SetUnavailable(bool unavailable) {
    std::lock_guard guard(lock_);
    unavailable_ = unavailable;
}

void MemorySoundDevice::SetRecording(bool on) {
    std::lock_guard guard(lock_);
    recording_ = on;
}

size_t MemorySoundDevice::StreamCount() const {
    std::lock_guard guard(lock_);
    return records_.size();
}

std::vector<int16_t> MemorySoundDevice::Recording(size_t stream) const {
    std::lock_guard guard(lock_);
    // An index past the last opened stream gives an empty recording rather than failing.
    return stream < records_.size() ? records_[stream].samples : std::vector<int16_t>{};
}

SoundFormat MemorySoundDevice::StreamFormat(size_t stream) const {
    std::lock_guard guard(lock_);
    return stream < records_.size() ? records_[stream].format : SoundFormat{};
}

void MemorySoundDevice::ClearRecordings() {
    std::lock_guard guard(lock_);
    for (auto& record : records_) record.samples.clear();
}

}  // namespace platform
