#include "platform/SoundDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Log.h"
#include "platform/SoundResampler.h"

namespace platform {

void SoundCallback::RenderPlayback(int16_t* out, size_t frames) {
    // A user that only captures leaves a playback stream silent.
    (void)out;
    (void)frames;
}

void SoundCallback::ConsumeCapture(const int16_t* in, size_t frames) {
    (void)in;
    (void)frames;
}

namespace {

// Sits between a device running at its own rate and a user that asked for
// another. Every buffer is sized when the stream is opened; the real-time
// path only converts.
class ResamplingCallback final : public SoundCallback {
public:
    ResamplingCallback(SoundDirection direction, const SoundFormat& user, unsigned deviceRate, unsigned userBlock,
                       SoundCallback& inner)
        : direction_(direction),
          channels_(user.channels),
          userBlock_(std::max(1u, userBlock)),
          inner_(inner),
          resampler_(user.channels, direction == SoundDirection::Playback ? user.rate : deviceRate,
                     direction == SoundDirection::Playback ? deviceRate : user.rate) {
        buffer_.resize(static_cast<size_t>(userBlock_) * channels_);
    }

    bool IsValid() const { return resampler_.IsValid(); }

    void RenderPlayback(int16_t* out, size_t frames) override {
        size_t produced = 0;
        while (produced < frames) {
            if (pending_ == taken_) {
                inner_.RenderPlayback(buffer_.data(), userBlock_);
                pending_ = userBlock_;
                taken_ = 0;
            }
            uint32_t inFrames = pending_ - taken_;
            uint32_t outFrames = static_cast<uint32_t>(frames - produced);
            resampler_.Process(buffer_.data() + static_cast<size_t>(taken_) * channels_, inFrames,
                               out + produced * channels_, outFrames);
            taken_ += inFrames;
            produced += outFrames;
            if (inFrames == 0 && outFrames == 0) {
                std::memset(out + produced * channels_, 0, (frames - produced) * channels_ * sizeof(int16_t));
                break;
            }
        }
    }

    void ConsumeCapture(const int16_t* in, size_t frames) override {
        size_t consumed = 0;
        while (consumed < frames) {
            uint32_t inFrames = static_cast<uint32_t>(frames - consumed);
            uint32_t outFrames = userBlock_;
            resampler_.Process(in + consumed * channels_, inFrames, buffer_.data(), outFrames);
            if (outFrames > 0) inner_.ConsumeCapture(buffer_.data(), outFrames);
            consumed += inFrames;
            if (inFrames == 0 && outFrames == 0) break;
        }
    }

private:
    SoundDirection direction_;
    unsigned channels_;
    unsigned userBlock_;
    SoundCallback& inner_;
    SoundResampler resampler_;
    std::vector<int16_t> buffer_;
    uint32_t pending_ = 0;
    uint32_t taken_ = 0;
};

// Owns the adapter and the device's stream; the stream goes first so the
// adapter outlives every callback.
class ResamplingStream final : public SoundStream {
public:
    ResamplingStream(std::unique_ptr<ResamplingCallback> adapter) : adapter_(std::move(adapter)) {}
    ~ResamplingStream() override { inner_.reset(); }
    void SetInner(std::unique_ptr<SoundStream> inner) { inner_ = std::move(inner); }
    bool Start() override { return inner_->Start(); }
    bool Stop() override { return inner_->Stop(); }
    bool IsRunning() const override { return inner_->IsRunning(); }

private:
    std::unique_ptr<ResamplingCallback> adapter_;
    std::unique_ptr<SoundStream> inner_;
};

constexpr unsigned kMaxChannels = 8;
constexpr unsigned kMaxRate = 384000;

}  // namespace

std::unique_ptr<SoundStream> SoundDevice::OpenStream(const SoundFormat& format, unsigned blockFrames,
                                                     SoundCallback& callback) {
    if (format.channels == 0 || format.channels > kMaxChannels || format.rate == 0 || format.rate > kMaxRate ||
        blockFrames == 0 || blockFrames > format.rate) {
        Log(1, "* openSoundStream() - refused format %u Hz, %u channels, block %u on \"%s\"\n", format.rate,
            format.channels, blockFrames, id_.c_str());
        return nullptr;
    }
    if (OffersFormat(format)) return OpenDeviceStream(format, blockFrames, callback);

    const unsigned deviceRate = NativeRate();
    SoundFormat deviceFormat{deviceRate, format.channels};
    if (deviceRate == 0 || !OffersFormat(deviceFormat)) return nullptr;
    auto adapter = std::make_unique<ResamplingCallback>(direction_, format, deviceRate, blockFrames, callback);
    if (!adapter->IsValid()) return nullptr;
    const unsigned deviceBlock =
        std::max(1u, static_cast<unsigned>(static_cast<uint64_t>(blockFrames) * deviceRate / format.rate));
    ResamplingCallback& adapterRef = *adapter;
    auto stream = std::make_unique<ResamplingStream>(std::move(adapter));
    auto inner = OpenDeviceStream(deviceFormat, deviceBlock, adapterRef);
    if (!inner) return nullptr;
    stream->SetInner(std::move(inner));
    return stream;
}

}  // namespace platform
