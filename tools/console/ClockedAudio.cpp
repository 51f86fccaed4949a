#include "tools/console/ClockedAudio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "platform/MonotonicClock.h"
#include "platform/Waitable.h"

namespace console {

namespace {
constexpr unsigned kRate = 8000;
constexpr int kTickMs = 10;
}  // namespace

// Plays every running stream into one mix. With recordings kept, the mix
// and each stream's own track are kept too; without, only the frame count
// moves on, so the driver's memory stays flat however long it runs and
// however many calls ring. A stream that does not run plays silence: its
// track is padded only when it plays again or is read, so open streams that
// wait (ringing calls) cost nothing per tick. Only 8 kHz mono is offered;
// the device layer converts other formats in between.
class RecordingPlaybackDevice final : public platform::SoundDevice {
public:
    explicit RecordingPlaybackDevice(bool keep)
        : SoundDevice(platform::SoundDirection::Playback, "console speaker"), keep_(keep) {}

    void AdvanceUs(uint64_t microseconds) {
        std::lock_guard<std::mutex> guard(lock_);
        elapsedUs_ += microseconds;
        const uint64_t due = elapsedUs_ * kRate / 1000000;
        if (running_ == 0) {
            if (keep_) recording_.resize(static_cast<size_t>(due), 0);
            frames_ = due;
            return;
        }
        while (frames_ < due) {
            const size_t frames = static_cast<size_t>(std::min<uint64_t>(due - frames_, 160));
            if (keep_) mix_.assign(frames, 0);
            for (Stream* stream : streams_) {
                if (!stream->running) continue;
                scratch_.assign(frames, 0);
                stream->callback.RenderPlayback(scratch_.data(), frames);
                if (!keep_) continue;
                stream->PadTo(frames_);
                stream->track.insert(stream->track.end(), scratch_.begin(), scratch_.end());
                for (size_t i = 0; i < frames; ++i)
                    mix_[i] = static_cast<int16_t>(std::clamp(mix_[i] + scratch_[i], -32768, 32767));
            }
            if (keep_) recording_.insert(recording_.end(), mix_.begin(), mix_.end());
            frames_ += frames;
        }
    }
    std::vector<int16_t> Recording() const {
        std::lock_guard<std::mutex> guard(lock_);
        return recording_;
    }
    int LastStream() const {
        std::lock_guard<std::mutex> guard(lock_);
        return opened_;
    }
    bool StreamRecording(int number, std::vector<int16_t>& samples, int64_t& startMs) const {
        std::lock_guard<std::mutex> guard(lock_);
        for (Stream* stream : streams_) {
            if (stream->number != number) continue;
            if (keep_) stream->PadTo(frames_);
            samples = stream->track;
            startMs = static_cast<int64_t>(stream->firstFrame * 1000 / kRate);
            return true;
        }
        return false;
    }

protected:
    bool OffersFormat(const platform::SoundFormat& format) override { return format.rate == kRate && format.channels == 1; }
    unsigned NativeRate() override { return kRate; }
    std::unique_ptr<platform::SoundStream> OpenDeviceStream(const platform::SoundFormat&, unsigned,
                                                            platform::SoundCallback& callback) override {
        std::lock_guard<std::mutex> guard(lock_);
        auto stream = std::make_unique<Stream>(*this, callback);
        stream->number = ++opened_;
        stream->firstFrame = frames_;
        streams_.push_back(stream.get());
        return stream;
    }

private:
    struct Stream final : platform::SoundStream {
        Stream(RecordingPlaybackDevice& d, platform::SoundCallback& c) : device(d), callback(c) {}
        ~Stream() override {
            std::lock_guard<std::mutex> guard(device.lock_);
            if (running) --device.running_;
            device.streams_.erase(std::remove(device.streams_.begin(), device.streams_.end(), this), device.streams_.end());
        }
        // Under the device lock, so a stopped stream's callback is never running.
        bool Start() override {
            std::lock_guard<std::mutex> guard(device.lock_);
            if (!running) ++device.running_;
            running = true;
            return true;
        }
        bool Stop() override {
            std::lock_guard<std::mutex> guard(device.lock_);
            if (running) --device.running_;
            running = false;
            return true;
        }
        bool IsRunning() const override {
            std::lock_guard<std::mutex> guard(device.lock_);
            return running;
        }
        // The silence played since the track's last sample, up to the timeline's frame `frame`.
        void PadTo(uint64_t frame) {
            const size_t length = static_cast<size_t>(frame - firstFrame);
            if (track.size() < length) track.resize(length, 0);
        }
        RecordingPlaybackDevice& device;
        platform::SoundCallback& callback;
        bool running = false;
        int number = 0;
        uint64_t firstFrame = 0;     // where on the timeline the stream opened
        std::vector<int16_t> track;  // what it played since, silence included (kept recordings only)
    };

    const bool keep_;
    mutable std::mutex lock_;
    std::vector<Stream*> streams_;
    int running_ = 0;
    uint64_t frames_ = 0;  // the timeline's length
    std::vector<int16_t> recording_;
    std::vector<int16_t> mix_;
    std::vector<int16_t> scratch_;
    uint64_t elapsedUs_ = 0;
    int opened_ = 0;
};

// What the clock thread and the streams share. Streams can outlive the
// ClockedAudio (a call releases its devices late at exit), so they hold this
// rather than the ClockedAudio itself.
class Timeline {
public:
    Timeline(std::shared_ptr<platform::MemorySoundDevice> capture, std::shared_ptr<RecordingPlaybackDevice> playback)
        : capture_(std::move(capture)), playback_(std::move(playback)) {}

    std::mutex lock;
    // Wakes the idle clock thread when a stream starts or the driver stops.
    platform::Event wake;

    // The rest is called with lock held.
    uint64_t Begin() { return lastUs_ = platform::MonotonicUs(); }
    void Close() { closed_ = true; }
    bool Idle() const { return running_ == 0; }
    // Moves both devices on to now.
    void AdvanceToNow() {
        if (closed_) return;
        const uint64_t now = platform::MonotonicUs();
        const uint64_t elapsed = now - lastUs_;
        lastUs_ = now;
        capture_->AdvanceUs(elapsed);
        playback_->AdvanceUs(elapsed);
    }
    // The timeline must reach this moment before the first stream runs, or
    // that stream would be given the idle stretch too.
    void StreamStarting() {
        if (running_++ == 0) AdvanceToNow();
    }
    void StreamStopped() { --running_; }

private:
    std::shared_ptr<platform::MemorySoundDevice> capture_;
    std::shared_ptr<RecordingPlaybackDevice> playback_;
    uint64_t lastUs_ = 0;
    int running_ = 0;
    bool closed_ = false;
};

// Passes every stream through to the device it wraps and tells the timeline
// when one starts or stops, so the clock runs only while there is sound to move.
class WatchedDevice final : public platform::SoundDevice {
public:
    WatchedDevice(std::shared_ptr<Timeline> timeline, std::shared_ptr<platform::SoundDevice> inner)
        : SoundDevice(inner->Direction(), inner->Id()), timeline_(std::move(timeline)), inner_(std::move(inner)) {}

protected:
    // Format choice and conversion stay with the wrapped device.
    bool OffersFormat(const platform::SoundFormat&) override { return true; }
    unsigned NativeRate() override { return kRate; }
    std::unique_ptr<platform::SoundStream> OpenDeviceStream(const platform::SoundFormat& format, unsigned blockFrames,
                                                            platform::SoundCallback& callback) override {
        std::unique_ptr<platform::SoundStream> stream;
        {
            // A speaker stream's own track begins where the timeline stands
            // when it opens; idle, that is wherever it was last read, so it
            // is brought up to now first.
            std::lock_guard<std::mutex> guard(timeline_->lock);
            if (timeline_->Idle()) timeline_->AdvanceToNow();
            stream = inner_->OpenStream(format, blockFrames, callback);
        }
        if (!stream) return nullptr;
        return std::make_unique<Stream>(timeline_, std::move(stream));
    }

private:
    class Stream final : public platform::SoundStream {
    public:
        Stream(std::shared_ptr<Timeline> timeline, std::unique_ptr<platform::SoundStream> inner)
            : timeline_(std::move(timeline)), inner_(std::move(inner)) {}
        ~Stream() override { Stop(); }
        bool Start() override {
            {
                std::lock_guard<std::mutex> guard(timeline_->lock);
                if (running_) return true;
                timeline_->StreamStarting();
                running_ = inner_->Start();
                if (!running_) {
                    timeline_->StreamStopped();
                    return false;
                }
            }
            timeline_->wake.Set();
            return true;
        }
        bool Stop() override {
            std::lock_guard<std::mutex> guard(timeline_->lock);
            if (running_) timeline_->StreamStopped();
            running_ = false;
            return inner_->Stop();
        }
        bool IsRunning() const override { return inner_->IsRunning(); }

    private:
        std::shared_ptr<Timeline> timeline_;
        std::unique_ptr<platform::SoundStream> inner_;
        bool running_ = false;  // guarded by the timeline's lock
    };

    std::shared_ptr<Timeline> timeline_;
    std::shared_ptr<platform::SoundDevice> inner_;
};

ClockedAudio::ClockedAudio(std::vector<int16_t> input, double toneHz, bool keepRecordings)
    : input_(std::move(input)),
      toneHz_(toneHz),
      capture_(std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Capture, "console microphone")),
      playback_(std::make_shared<RecordingPlaybackDevice>(keepRecordings)),
      timeline_(std::make_shared<Timeline>(capture_, playback_)),
      watchedCapture_(std::make_shared<WatchedDevice>(timeline_, capture_)),
      watchedPlayback_(std::make_shared<WatchedDevice>(timeline_, playback_)) {
    capture_->SetRecording(false);
    capture_->SetCaptureSource([this](int16_t* out, size_t frames, unsigned channels, uint64_t first) {
        for (size_t i = 0; i < frames; ++i) {
            int16_t v = 0;
            const uint64_t frame = first + i;
            if (!input_.empty()) {
                v = input_[static_cast<size_t>(frame % input_.size())];
            } else if (toneHz_ > 0) {
                v = static_cast<int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * toneHz_ * static_cast<double>(frame) / kRate));
            }
            for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = v;
        }
    });
}

ClockedAudio::~ClockedAudio() {
    Stop();
    // The capture source reads this object's members: no stream may move the devices on any more.
    std::lock_guard<std::mutex> guard(timeline_->lock);
    timeline_->Close();
}

std::shared_ptr<platform::SoundDevice> ClockedAudio::CaptureDevice() const { return watchedCapture_; }

std::shared_ptr<platform::SoundDevice> ClockedAudio::PlaybackDevice() const { return watchedPlayback_; }

int64_t ClockedAudio::PositionMs() const {
    // The timeline runs with the monotonic clock from Start on, so where it
    // stands is known without its lock: every event line asks, on the SIP
    // thread too, which must not wait for the clock thread's tick.
    return static_cast<int64_t>((platform::MonotonicUs() - beginUs_.load()) / 1000);
}

std::vector<int16_t> ClockedAudio::Recording() {
    std::lock_guard<std::mutex> guard(timeline_->lock);
    if (timeline_->Idle()) timeline_->AdvanceToNow();
    return playback_->Recording();
}

int ClockedAudio::LastStream() const { return playback_->LastStream(); }

bool ClockedAudio::StreamRecording(int number, std::vector<int16_t>& samples, int64_t& startMs) {
    // Idle, every open stream is silent: the gap is filled in for each of
    // them too, so a track runs to now like the mix does.
    std::lock_guard<std::mutex> guard(timeline_->lock);
    if (timeline_->Idle()) timeline_->AdvanceToNow();
    return playback_->StreamRecording(number, samples, startMs);
}

bool ClockedAudio::Start() {
    stop_ = false;
    {
        std::lock_guard<std::mutex> guard(timeline_->lock);
        beginUs_ = timeline_->Begin();
    }
    return thread_.Start("console clock", [this] { Run(); });
}

void ClockedAudio::Stop() {
    stop_ = true;
    timeline_->wake.Set();
    thread_.Join();
}

void ClockedAudio::Run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        bool idle;
        {
            std::lock_guard<std::mutex> guard(timeline_->lock);
            idle = timeline_->Idle();
        }
        if (idle) {
            // A starting stream sets the event after counting itself, so no start is missed.
            timeline_->wake.Wait(-1);
            next = std::chrono::steady_clock::now();
            continue;
        }
        next += std::chrono::milliseconds(kTickMs);
        std::this_thread::sleep_until(next);
        {
            std::lock_guard<std::mutex> guard(timeline_->lock);
            timeline_->AdvanceToNow();
        }
        // After a long stall (a stopped process) start the schedule afresh
        // instead of running a burst of ticks.
        if (std::chrono::steady_clock::now() - next > std::chrono::milliseconds(200)) next = std::chrono::steady_clock::now();
    }
}

}  // namespace console
