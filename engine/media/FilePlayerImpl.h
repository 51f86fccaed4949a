#pragma once
// Plays one sound file: decoded with libsndfile in 16384-byte steps into a
// looping buffer of two halves; the device callback plays the buffer and
// signals an event each time a half is done, and the registry's notification
// thread refills that half. A file plays a given number of times, or
// endlessly, with a pause of silence between repetitions.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/IFilePlayer.h"
#include "engine/mtobjects/THolder.h"
#include "platform/SoundDevice.h"
#include "platform/Waitable.h"

struct sf_private_tag;

class FilePlayerImpl final : public IFilePlayer, private platform::SoundCallback {
public:
    static constexpr uint32_t kHalfBytes = 16384;
    static constexpr size_t kMaxNameLength = 260;

    // Nothing for an empty name; an invalid player when the file or the
    // device cannot be opened. loops: -1 endless. pauseMs: silence between plays.
    static MTObjects::THolder<IFilePlayer> Create(const std::string& fileName, int loops, int pauseMs,
                                                  bool useRingDevice);
    static bool SetDevices(std::shared_ptr<platform::SoundDevice> playback,
                           std::shared_ptr<platform::SoundDevice> ring);
    static void ShutdownAll();

    bool IsValidImpl() const override { return valid_; }
    bool Play(int volume) override;
    // First call mutes at once; the notification thread (or a second call)
    // performs the real stop.
    bool Stop() override;
    void SetVolume(int volume) override;
    int GetVolume() override;

    // The notification thread's side.
    platform::Event& EventA() { return eventA_; }
    platform::Event& EventB() { return eventB_; }
    void FillHalf(platform::Waitable* event);
    // Half-buffer notifications raised by the device and not yet served;
    // lets a test driving the clock wait for the refill.
    uint32_t PendingNotifications() const;

private:
    FilePlayerImpl(const std::string& fileName, int loops, int pauseMs, bool useRingDevice);
    ~FilePlayerImpl() override;

    void RenderPlayback(int16_t* out, size_t frames) override;
    bool OpenFile(const std::string& fileName);
    void FillHalfLocked(uint32_t halfStartSample);
    // Copies up to count file samples; returns how many, zero-filling the rest
    // when the file ends (or, with loop, only once a rewound file gives nothing).
    size_t ReadStream(int16_t* destination, size_t count, bool loop);
    void Rewind();
    bool StopLocked();

    platform::Event eventA_{true};
    platform::Event eventB_{true};
    bool valid_ = false;
    sf_private_tag* file_ = nullptr;
    unsigned rate_ = 0;
    unsigned channels_ = 0;
    std::shared_ptr<platform::SoundDevice> device_;
    std::unique_ptr<platform::SoundStream> stream_;

    // Serialises Play, Stop and the refill: they share the decoder and the flags.
    std::recursive_mutex fillLock_;
    int loops_;
    int loopsRemaining_;
    uint32_t pauseSamples_ = 0;
    uint32_t pauseRemaining_ = 0;
    bool inPause_ = false;
    uint64_t samplesSinceRewind_ = 0;
    bool finished_ = false;
    bool stopRequested_ = false;
    std::vector<int16_t> staging_;
    size_t stagingCount_ = 0;
    size_t stagingTaken_ = 0;
    std::vector<int16_t> half_;

    // The looping buffer: two halves of halfSamples_ each.
    uint32_t halfSamples_ = 0;
    std::unique_ptr<std::atomic<int16_t>[]> buffer_;
    std::atomic<uint32_t> playPos_{0};  // samples
    std::atomic<float> gain_{1.0f};
    std::atomic<int> volume_{0};
    std::atomic<uint32_t> raised_{0};
    std::atomic<uint32_t> served_{0};
};
