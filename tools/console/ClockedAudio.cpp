#include "tools/console/ClockedAudio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "platform/MonotonicClock.h"

namespace console {

namespace {
constexpr unsigned kRate = 8000;
constexpr int kTickMs = 10;
}  // namespace

// Plays every running stream into one mix and keeps it. Only 8 kHz mono is
// offered; the device layer converts other formats in between.
class RecordingPlaybackDevice final : public platform::SoundDevice {
public:
    RecordingPlaybackDevice() : SoundDevice(platform::SoundDirection::Playback, "console speaker") {}

    void AdvanceUs(uint64_t microseconds) {
        std::lock_guard<std::mutex> guard(lock_);
        elapsedUs_ += microseconds;
        const uint64_t due = elapsedUs_ * kRate / 1000000;
        while (recording_.size() < due) {
            const size_t frames = static_cast<size_t>(std::min<uint64_t>(due - recording_.size(), 160));
            mix_.assign(frames, 0);
            for (Stream* stream : streams_) {
                if (!stream->running) {
                    stream->track.insert(stream->track.end(), frames, 0);
                    continue;
                }
                scratch_.assign(frames, 0);
                stream->callback.RenderPlayback(scratch_.data(), frames);
                stream->track.insert(stream->track.end(), scratch_.begin(), scratch_.end());
                for (size_t i = 0; i < frames; ++i)
                    mix_[i] = static_cast<int16_t>(std::clamp(mix_[i] + scratch_[i], -32768, 32767));
            }
            recording_.insert(recording_.end(), mix_.begin(), mix_.end());
        }
    }
    int64_t PositionMs() const {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int64_t>(recording_.size() * 1000 / kRate);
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
        for (const Stream* stream : streams_) {
            if (stream->number != number) continue;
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
        stream->firstFrame = recording_.size();
        streams_.push_back(stream.get());
        return stream;
    }

private:
    struct Stream final : platform::SoundStream {
        Stream(RecordingPlaybackDevice& d, platform::SoundCallback& c) : device(d), callback(c) {}
        ~Stream() override {
            std::lock_guard<std::mutex> guard(device.lock_);
            device.streams_.erase(std::remove(device.streams_.begin(), device.streams_.end(), this), device.streams_.end());
        }
        // Under the device lock, so a stopped stream's callback is never running.
        bool Start() override {
            std::lock_guard<std::mutex> guard(device.lock_);
            running = true;
            return true;
        }
        bool Stop() override {
            std::lock_guard<std::mutex> guard(device.lock_);
            running = false;
            return true;
        }
        bool IsRunning() const override {
            std::lock_guard<std::mutex> guard(device.lock_);
            return running;
        }
        RecordingPlaybackDevice& device;
        platform::SoundCallback& callback;
        bool running = false;
        int number = 0;
        size_t firstFrame = 0;       // where on the timeline the stream opened
        std::vector<int16_t> track;  // what it played since, silence included
    };

    mutable std::mutex lock_;
    std::vector<Stream*> streams_;
    std::vector<int16_t> recording_;
    std::vector<int16_t> mix_;
    std::vector<int16_t> scratch_;
    uint64_t elapsedUs_ = 0;
    int opened_ = 0;
};

ClockedAudio::ClockedAudio(std::vector<int16_t> input, double toneHz)
    : input_(std::move(input)),
      toneHz_(toneHz),
      capture_(std::make_shared<platform::MemorySoundDevice>(platform::SoundDirection::Capture, "console microphone")),
      playback_(std::make_shared<RecordingPlaybackDevice>()) {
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

ClockedAudio::~ClockedAudio() { Stop(); }

std::shared_ptr<platform::SoundDevice> ClockedAudio::PlaybackDevice() const { return playback_; }

int64_t ClockedAudio::PositionMs() const { return playback_->PositionMs(); }

std::vector<int16_t> ClockedAudio::Recording() const { return playback_->Recording(); }

int ClockedAudio::LastStream() const { return playback_->LastStream(); }

bool ClockedAudio::StreamRecording(int number, std::vector<int16_t>& samples, int64_t& startMs) const {
    return playback_->StreamRecording(number, samples, startMs);
}

bool ClockedAudio::Start() {
    stop_ = false;
    return thread_.Start("console clock", [this] { Run(); });
}

void ClockedAudio::Stop() {
    stop_ = true;
    thread_.Join();
}

void ClockedAudio::Run() {
    uint64_t last = platform::MonotonicUs();
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        next += std::chrono::milliseconds(kTickMs);
        std::this_thread::sleep_until(next);
        const uint64_t now = platform::MonotonicUs();
        const uint64_t elapsed = now - last;
        last = now;
        capture_->AdvanceUs(elapsed);
        playback_->AdvanceUs(elapsed);
        // After a long stall (a stopped process) start the schedule afresh
        // instead of running a burst of ticks.
        if (std::chrono::steady_clock::now() - next > std::chrono::milliseconds(200)) next = std::chrono::steady_clock::now();
    }
}

}  // namespace console
