#pragma once
// A sound device with no hardware behind it: the test is its clock. Advance
// runs every started stream's callback for that much device time, on the
// calling thread; capture streams get the scripted microphone input and
// playback streams are recorded, one recording per stream.
#include <functional>
#include <mutex>
#include <vector>

#include "platform/SoundDevice.h"

namespace platform {

class MemorySoundDevice final : public SoundDevice {
public:
    struct Options {
        // Rate the device runs at when a stream asks for a rate it does not offer.
        unsigned nativeRate = 8000;
        // When false only nativeRate is offered and other rates are resampled.
        bool offersEveryRate = true;
        // When not 0, the only channel count offered (a stereo-only card is 2).
        unsigned onlyChannels = 0;
    };
    // Fills frames x channels samples starting at the stream's frame index first.
    using CaptureSource = std::function<void(int16_t* out, size_t frames, unsigned channels, uint64_t first)>;

    explicit MemorySoundDevice(SoundDirection direction, std::string id = "memory");
    MemorySoundDevice(SoundDirection direction, std::string id, Options options);
    ~MemorySoundDevice() override;

    // Moves the device clock on; each running stream gets the frames that
    // fall into that time at its own rate, in blocks of at most its block size.
    void AdvanceUs(uint64_t microseconds);
    void AdvanceMs(uint64_t milliseconds) { AdvanceUs(milliseconds * 1000); }

    void SetCaptureSource(CaptureSource source);
    // Every later OpenStream fails, as a missing or busy card does.
    void SetUnavailable(bool unavailable);
    // The device goes, as an unplugged one does: every running stream stops by
    // itself and reports the loss once (TakeLoss); later opens fail.
    void Vanish();
    void SetRecording(bool on);

    // Streams are numbered in the order they were opened; the recording of a
    // stream stays after the stream is gone.
    size_t StreamCount() const;
    std::vector<int16_t> Recording(size_t stream) const;
    SoundFormat StreamFormat(size_t stream) const;
    void ClearRecordings();

protected:
    bool OffersFormat(const SoundFormat& format) override;
    unsigned NativeRate() override { return options_.nativeRate; }
    std::unique_ptr<SoundStream> OpenDeviceStream(const SoundFormat& format, unsigned blockFrames,
                                                  SoundCallback& callback) override;

private:
    class Stream;
    struct Record {
        SoundFormat format;
        std::vector<int16_t> samples;
    };

    void Detach(Stream* stream);

    Options options_;
    mutable std::mutex lock_;
    std::vector<Stream*> streams_;
    std::vector<Record> records_;
    CaptureSource source_;
    std::vector<int16_t> scratch_;
    bool unavailable_ = false;
    bool vanished_ = false;  // streams no longer start either
    bool recording_ = true;
};

}  // namespace platform
