/*
 * Opens sound streams, adapting the format when the device lacks the one asked for. OpenStream
 * checks the limits and opens the device directly if it offers the format. Otherwise it tries the
 * device's native rate with the user's channels, then stereo at the user's rate, then stereo at
 * the native rate. For the first of these the device offers, it wraps the user's callback in a
 * FormatAdapter, and opens the device stream with the adapter as its callback. An AdaptedStream
 * owns both and forwards every control call to the device stream.
 */
#include "platform/SoundDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Log.h"
#include "platform/SoundResampler.h"

namespace platform {

// Does nothing, so a callback overrides only the direction it serves.
void SoundCallback::RenderPlayback(int16_t* out, size_t frames) {
    (void)out;
    (void)frames;
}

void SoundCallback::ConsumeCapture(const int16_t* in, size_t frames) {
    (void)in;
    (void)frames;
}

namespace {

// Sits between a device and a user that asked for a format the device does
// not offer: converts the rate (speexdsp) and, for mono users of a device
// that only runs in stereo, the channels. Every buffer is sized when the
// stream is opened; the real-time path only converts.
class FormatAdapter final : public SoundCallback {
public:
    // Caps the work done per pass, so channelBuffer_, sized once in the constructor, fits any
    // device block.
    static constexpr size_t kChunkFrames = 4096;

    FormatAdapter(SoundDirection direction, const SoundFormat& user, const SoundFormat& device, unsigned userBlock,
                  SoundCallback& inner)
        : userChannels_(user.channels),
          deviceChannels_(device.channels),
          userBlock_(std::max(1u, userBlock)),
          inner_(inner) {
        // A resampler exists only when the rates differ; its input is the producing side: the
        // user's rate for playback, the device's rate for capture, always at the user's channel
        // count.
        if (user.rate != device.rate) {
            resampler_ = std::make_unique<SoundResampler>(
                user.channels, direction == SoundDirection::Playback ? user.rate : device.rate,
                direction == SoundDirection::Playback ? device.rate : user.rate);
        }
        // Holds one user block when playing, or resampled output when capturing; it is never
        // smaller than kChunkFrames frames.
        userBuffer_.resize(static_cast<size_t>(std::max<size_t>(userBlock_, kChunkFrames)) * userChannels_);
        channelBuffer_.resize(kChunkFrames * userChannels_);
    }

    // With no resampler the adapter is always valid.
    bool IsValid() const { return !resampler_ || resampler_->IsValid(); }

    void RenderPlayback(int16_t* out, size_t frames) override {
        size_t done = 0;
        while (done < frames) {
            const size_t chunk = std::min(frames - done, kChunkFrames);
            if (deviceChannels_ == userChannels_) {
                RenderUser(out + done * deviceChannels_, chunk);
            } else {
                RenderUser(channelBuffer_.data(), chunk);
                int16_t* to = out + done * deviceChannels_;
                // Copies frame i's single sample to every device channel; OpenStream builds
                // differing channel counts only as a mono user on a stereo device.
                for (size_t i = 0; i < chunk; ++i)
                    for (unsigned c = 0; c < deviceChannels_; ++c) *to++ = channelBuffer_[i];
            }
            done += chunk;
        }
    }

    void ConsumeCapture(const int16_t* in, size_t frames) override {
        size_t done = 0;
        while (done < frames) {
            const size_t chunk = std::min(frames - done, kChunkFrames);
            const int16_t* from = in + done * deviceChannels_;
            if (deviceChannels_ == userChannels_) {
                DeliverUser(from, chunk);
            } else {
                for (size_t i = 0; i < chunk; ++i) {
                    int sum = 0;
                    for (unsigned c = 0; c < deviceChannels_; ++c) sum += from[i * deviceChannels_ + c];
                    // Averages into an int so the sum cannot overflow int16_t, e.g. 1000 and -200
                    // give 400.
                    channelBuffer_[i] = static_cast<int16_t>(sum / static_cast<int>(deviceChannels_));
                }
                DeliverUser(channelBuffer_.data(), chunk);
            }
            done += chunk;
        }
    }

private:
    // frames of the user's channels at the device's rate.
    void RenderUser(int16_t* out, size_t frames) {
        if (!resampler_) {
            // Zeroed first, so a callback that writes nothing yields silence.
            std::memset(out, 0, frames * userChannels_ * sizeof(int16_t));
            inner_.RenderPlayback(out, frames);
            return;
        }
        size_t produced = 0;
        while (produced < frames) {
            // Everything from the last user block is used up, so one more block of userBlock_
            // frames is pulled from the user.
            if (pending_ == taken_) {
                std::memset(userBuffer_.data(), 0, static_cast<size_t>(userBlock_) * userChannels_ * sizeof(int16_t));
                inner_.RenderPlayback(userBuffer_.data(), userBlock_);
                pending_ = userBlock_;
                taken_ = 0;
            }
            // After Process, these hold the frames it consumed and produced, as the next lines use
            // them.
            uint32_t inFrames = pending_ - taken_;
            uint32_t outFrames = static_cast<uint32_t>(frames - produced);
            resampler_->Process(userBuffer_.data() + static_cast<size_t>(taken_) * userChannels_, inFrames,
                                out + produced * userChannels_, outFrames);
            taken_ += inFrames;
            produced += outFrames;
            // If nothing moved, the rest of the output is zeroed and the loop ends instead of
            // spinning.
            if (inFrames == 0 && outFrames == 0) {
                std::memset(out + produced * userChannels_, 0, (frames - produced) * userChannels_ * sizeof(int16_t));
                break;
            }
        }
    }

    // frames of the user's channels at the device's rate, handed on at the user's.
    void DeliverUser(const int16_t* in, size_t frames) {
        if (!resampler_) {
            inner_.ConsumeCapture(in, frames);
            return;
        }
        size_t consumed = 0;
        while (consumed < frames) {
            uint32_t inFrames = static_cast<uint32_t>(frames - consumed);
            // The whole userBuffer_ is offered as output room on every pass.
            uint32_t outFrames = static_cast<uint32_t>(userBuffer_.size() / userChannels_);
            resampler_->Process(in + consumed * userChannels_, inFrames, userBuffer_.data(), outFrames);
            // Resampled frames go to the user in pieces as they are produced.
            if (outFrames > 0) inner_.ConsumeCapture(userBuffer_.data(), outFrames);
            consumed += inFrames;
            if (inFrames == 0 && outFrames == 0) break;
        }
    }

    unsigned userChannels_;
    unsigned deviceChannels_;
    unsigned userBlock_;
    SoundCallback& inner_;
    std::unique_ptr<SoundResampler> resampler_;
    std::vector<int16_t> userBuffer_;
    std::vector<int16_t> channelBuffer_;
    uint32_t pending_ = 0;
    uint32_t taken_ = 0;
};

// Owns the adapter and the device's stream; the stream goes first so the
// adapter outlives every callback.
class AdaptedStream final : public SoundStream {
public:
    explicit AdaptedStream(std::unique_ptr<FormatAdapter> adapter) : adapter_(std::move(adapter)) {}
    // The device stream stops calling before the adapter its callbacks reach is destroyed.
    ~AdaptedStream() override { inner_.reset(); }
    void SetInner(std::unique_ptr<SoundStream> inner) { inner_ = std::move(inner); }
    // inner_ is set by OpenStream before the stream is returned, so forwarding never meets a null.
    bool Start() override { return inner_->Start(); }
    bool RequestStart() override { return inner_->RequestStart(); }
    bool Stop() override { return inner_->Stop(); }
    bool IsRunning() const override { return inner_->IsRunning(); }
    bool TakeLoss() override { return inner_->TakeLoss(); }

private:
    std::unique_ptr<FormatAdapter> adapter_;
    std::unique_ptr<SoundStream> inner_;
};

constexpr unsigned kMaxChannels = 8;
constexpr unsigned kMaxRate = 384000;

}  // namespace

std::unique_ptr<SoundStream> SoundDevice::OpenStream(const SoundFormat& format, unsigned blockFrames,
                                                     SoundCallback& callback) {
    // The block may be at most one second, e.g. up to 48000 frames at 48000 Hz.
    if (format.channels == 0 || format.channels > kMaxChannels || format.rate == 0 || format.rate > kMaxRate ||
        blockFrames == 0 || blockFrames > format.rate) {
        Log(1, "* openSoundStream() - refused format %u Hz, %u channels, block %u on \"%s\"\n", format.rate,
            format.channels, blockFrames, id_.c_str());
        return nullptr;
    }
    // An exact match needs no adapter.
    if (OffersFormat(format)) return OpenDeviceStream(format, blockFrames, callback);

    // The nearest format the device does offer: its own rate, then (for mono
    // users) stereo at either rate.
    const unsigned nativeRate = NativeRate();
    std::vector<SoundFormat> candidates;
    // A native rate of 0 or above kMaxRate is not used as a candidate.
    if (nativeRate > 0 && nativeRate <= kMaxRate) candidates.push_back({nativeRate, format.channels});
    if (format.channels == 1) {
        candidates.push_back({format.rate, 2});
        if (nativeRate > 0 && nativeRate <= kMaxRate) candidates.push_back({nativeRate, 2});
    }
    for (const SoundFormat& deviceFormat : candidates) {
        if (!OffersFormat(deviceFormat)) continue;
        auto adapter = std::make_unique<FormatAdapter>(direction_, format, deviceFormat, blockFrames, callback);
        // A resampler that fails to set up ends the open; no later candidate is tried.
        if (!adapter->IsValid()) return nullptr;
        // Scales the block by the rate ratio, e.g. 160 frames at 8000 Hz on a 48000 Hz device
        // gives 960, and never below 1.
        const unsigned deviceBlock = std::max(
            1u, static_cast<unsigned>(static_cast<uint64_t>(blockFrames) * deviceFormat.rate / format.rate));
        // The reference is taken before the move, so the device stream calls the adapter that the
        // AdaptedStream now owns.
        FormatAdapter& adapterRef = *adapter;
        auto stream = std::make_unique<AdaptedStream>(std::move(adapter));
        auto inner = OpenDeviceStream(deviceFormat, deviceBlock, adapterRef);
        // A failed device open returns null, and the adapter is destroyed with the AdaptedStream.
        if (!inner) return nullptr;
        stream->SetInner(std::move(inner));
        return stream;
    }
    Log(1, "* openSoundStream() - \"%s\" offers nothing near %u Hz, %u channels\n", id_.c_str(), format.rate,
        format.channels);
    return nullptr;
}

}  // namespace platform
