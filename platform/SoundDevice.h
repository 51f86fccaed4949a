#pragma once
// Our own sound-device layer. A device is an endpoint (a sound card's output
// or input, or the in-memory device of the tests); each user opens its own
// stream on it, with its own rate and block size, and is driven by a
// real-time callback. Where the device does not run at the asked rate the
// stream resamples in between, so users always see the rate they asked for.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class SoundDirection { Playback, Capture };

struct SoundFormat {
    unsigned rate = 8000;   // frames a second
    unsigned channels = 1;  // interleaved 16-bit samples
};

struct SoundDeviceInfo {
    std::string id;    // what OpenDevice takes
    std::string name;  // what a person reads
};

// Called on the device's real-time thread. Implementations must not lock,
// allocate, block or log: the device waits for nothing.
class SoundCallback {
public:
    virtual ~SoundCallback() = default;
    // Playback streams: fill frames x channels samples. Devices hand over a
    // zeroed buffer, so a user with nothing to play may leave it.
    virtual void RenderPlayback(int16_t* out, size_t frames);
    // Capture streams: take frames x channels samples.
    virtual void ConsumeCapture(const int16_t* in, size_t frames);
};

class SoundStream {
public:
    virtual ~SoundStream() = default;  // implementations stop first
    // True when running afterwards (starting a running stream is fine). May
    // wait a bounded time for the device.
    virtual bool Start() = 0;
    // Asks the stream to run without waiting for the device, for threads that
    // must never wait (the media threads); false only when it cannot even be
    // asked. A device that then refuses shows as a loss (TakeLoss).
    virtual bool RequestStart() { return Start(); }
    // Returns once the callback will not be called again; never waits for
    // the device.
    virtual bool Stop() = 0;
    virtual bool IsRunning() const = 0;
    // True once after the stream stopped by itself because its device went
    // away or failed (unplugged, its sound-server sink unloaded), or a start
    // it was asked for could not be made. Asked from any thread; the
    // device's own thread only records the loss, so whoever tells the user
    // does it on a thread of its own.
    virtual bool TakeLoss() { return false; }
};

class SoundDevice {
public:
    SoundDevice(SoundDirection direction, std::string id) : direction_(direction), id_(std::move(id)) {}
    virtual ~SoundDevice() = default;
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    SoundDirection Direction() const { return direction_; }
    const std::string& Id() const { return id_; }

    // A stream in the given format, or null when the device refuses one
    // ("device unavailable" is an ordinary answer). blockFrames is the wanted
    // callback size in the stream's own rate; a real device may call with
    // other sizes, so callbacks take any number of frames. The callback must outlive the stream.
    std::unique_ptr<SoundStream> OpenStream(const SoundFormat& format, unsigned blockFrames, SoundCallback& callback);

protected:
    virtual bool OffersFormat(const SoundFormat& format) = 0;
    // The rate to run at when the asked one is not offered.
    virtual unsigned NativeRate() = 0;
    virtual std::unique_ptr<SoundStream> OpenDeviceStream(const SoundFormat& format, unsigned blockFrames,
                                                          SoundCallback& callback) = 0;

private:
    SoundDirection direction_;
    std::string id_;
};

// A backend's view of the machine's devices.
class SoundSystem {
public:
    virtual ~SoundSystem() = default;
    virtual std::vector<SoundDeviceInfo> ListDevices(SoundDirection direction) = 0;
    // An empty id means the default device. Null when there is no such device
    // or it cannot be used.
    virtual std::shared_ptr<SoundDevice> OpenDevice(SoundDirection direction, const std::string& id) = 0;
};

}  // namespace platform
