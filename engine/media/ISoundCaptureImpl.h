#pragma once
// Microphone capture of one call on a sound device: the device callback
// fills a 5 s ring; Read maps media positions into it, keeping the wanted
// block a little behind the capture cursor however the two clocks drift.
#include <atomic>
#include <memory>

#include "engine/media/DtmfToneGenerator.h"
#include "engine/media/ISoundCapture.h"
#include "engine/media/SoundRing.h"
#include "engine/mtobjects/THolder.h"
#include "platform/SoundDevice.h"

class ISoundCaptureImpl final : public ISoundCapture, private platform::SoundCallback {
public:
    // Always a capture; invalid when the device gives no stream.
    static MTObjects::THolder<ISoundCapture> Create(std::shared_ptr<platform::SoundDevice> device);

    bool IsValidImpl() const override { return valid_; }
    bool Start(int64_t positionMs) override;
    bool Stop() override;
    int Read(int16_t* buffer, int ms, int64_t positionMs) override;
    void SetMute(bool mute) override { muted_.store(mute, std::memory_order_relaxed); }
    bool IsMuted() override { return muted_.load(std::memory_order_relaxed); }
    void SetVolume(int) override {}
    int GetVolume() override { return 100; }
    // A stream that stopped by itself, or one that no longer starts (its
    // device went while it was stopped, on hold say).
    bool TakeDeviceLoss() override {
        // A device already reported gone is no new loss when it refuses again.
        const bool refused = startRefused_.exchange(false) && !lossTold_;
        const bool lost = valid_ && stream_ && (stream_->TakeLoss() || refused);
        lossTold_ = lossTold_ || lost;
        return lost;
    }
    bool DeviceLost() override { return lossTold_.load(); }
    void StartTone(int event) override;
    void StopTone() override { toneOn_.store(false, std::memory_order_relaxed); }

    // Diagnostics: large jumps taken to get back near the cursor.
    uint32_t ResyncCount() const { return resyncs_.load(std::memory_order_relaxed); }

private:
    explicit ISoundCaptureImpl(std::shared_ptr<platform::SoundDevice> device);
    ~ISoundCaptureImpl() override;

    void ConsumeCapture(const int16_t* in, size_t frames) override;
    // Whether the block is usable; offset receives where it starts.
    bool SyncReadPosition(uint32_t n, int64_t positionBytes, uint32_t& offset);

    std::shared_ptr<platform::SoundDevice> device_;
    std::unique_ptr<platform::SoundStream> stream_;
    bool valid_ = false;
    std::atomic<bool> startRefused_{false};
    std::atomic<bool> lossTold_{false};
    media::SampleRing ring_;
    std::atomic<uint32_t> cursor_{0};  // end of captured data, bytes
    std::atomic<int64_t> startMs_{0};
    std::atomic<uint32_t> adjustment_{0};  // A, reduced modulo the ring
    std::atomic<bool> muted_{false};
    // StartTone only posts the event; Read, the generator's one user, applies it.
    std::atomic<uint32_t> toneRequest_{0};
    uint32_t toneApplied_ = 0;
    std::atomic<bool> toneOn_{false};
    DtmfToneGenerator tone_;
    bool catchingUp_ = false;
    unsigned skip_ = 0;
    std::atomic<uint32_t> resyncs_{0};
};
