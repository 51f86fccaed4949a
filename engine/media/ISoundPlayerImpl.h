#pragma once
// Loudspeaker playback of one call on the process-wide playback device: Write
// puts each block into a 5 s ring at its media position, kept a little ahead
// of the play cursor however the network and device clocks drift; the device
// callback plays the ring with the volume as a software gain.
#include <atomic>
#include <memory>

#include "engine/media/ISoundPlayer.h"
#include "engine/media/SoundRing.h"
#include "engine/mtobjects/THolder.h"
#include "platform/SoundDevice.h"

class ISoundPlayerImpl final : public ISoundPlayer, private platform::SoundCallback {
public:
    // On the process-wide playback device (FilePlayerImpl::SetDevices); an
    // invalid player when none is stored.
    static MTObjects::THolder<ISoundPlayer> Create();
    // On a given device; an invalid player when it gives no stream.
    static MTObjects::THolder<ISoundPlayer> CreateOn(std::shared_ptr<platform::SoundDevice> device);

    bool IsValidImpl() const override { return valid_; }
    bool Start(int64_t positionMs) override;
    bool Stop() override;
    int Write(const int16_t* buffer, int ms, int64_t positionMs) override;
    void SetMute(bool mute) override;
    void ClearPlayed() override { ClearBuffer(false); }
    bool IsMuted() override { return muted_.load(std::memory_order_relaxed); }
    void SetVolume(int volume) override;
    int GetVolume() override;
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

    // Diagnostics: how far ahead of the play cursor the next block at
    // positionMs would land, and the large jumps taken so far.
    uint32_t LeadBytes(int64_t positionMs) const;
    uint32_t ResyncCount() const { return resyncs_.load(std::memory_order_relaxed); }
    // Frames the device has taken since the player started, and the most it
    // took in one go.
    uint64_t RenderedFrames() const { return rendered_.load(std::memory_order_relaxed); }
    uint32_t LargestRender() const { return largestRender_.load(std::memory_order_relaxed); }

private:
    explicit ISoundPlayerImpl(std::shared_ptr<platform::SoundDevice> device);
    ~ISoundPlayerImpl() override;

    void RenderPlayback(int16_t* out, size_t frames) override;
    bool SyncWritePosition(const int16_t* block, uint32_t n, int64_t positionBytes, uint32_t& offset);
    // Whether block, written at ring offset `at`, would change audio the
    // ring holds there (samples that are not silence and differ).
    bool WouldOverwrite(const int16_t* block, uint32_t at, uint32_t bytes) const;
    void ClearBuffer(bool whole);
    uint32_t Cursor() const { return media::RingOffset(static_cast<int64_t>(played_.load(std::memory_order_acquire))); }

    std::shared_ptr<platform::SoundDevice> device_;
    std::unique_ptr<platform::SoundStream> stream_;
    bool valid_ = false;
    std::atomic<bool> startRefused_{false};
    std::atomic<bool> lossTold_{false};
    media::SampleRing ring_;
    // Bytes played since Start; the play cursor is this modulo the ring.
    std::atomic<uint64_t> played_{0};
    // Where the audio written so far ends, counted as played_ is: what lies
    // between the cursor and here is queued audio, which nothing overwrites.
    // The writer's alone.
    uint64_t queuedUntil_ = 0;
    std::atomic<int64_t> startMs_{0};
    std::atomic<uint32_t> adjustment_{0};  // W, reduced modulo the ring
    std::atomic<uint32_t> clearedUpTo_{0};
    std::atomic<bool> muted_{false};
    std::atomic<int> volume_{0};
    std::atomic<float> gain_{1.0f};
    bool catchingUp_ = false;
    unsigned skip_ = 0;
    // Where the last block that came inside the window without catching up
    // ended, ahead of the cursor it met; until then 200 ms, the window's
    // upper edge.
    uint32_t steadyLead_ = media::kBytesPerSecond / 5;
    std::atomic<uint32_t> resyncs_{0};
    std::atomic<uint64_t> rendered_{0};
    std::atomic<uint32_t> largestRender_{0};
};
