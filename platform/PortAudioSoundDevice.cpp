#include "platform/PortAudioSoundDevice.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Log.h"

namespace platform {

namespace {

constexpr double kPhoneLatencySeconds = 0.04;

void NoAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void NoJackMessage(const char*) {}

class PortAudioSystem;

// What the real-time callback needs, at an address that stays put.
struct CallbackContext {
    SoundCallback* callback;
    unsigned channels;
};

class PortAudioStream final : public SoundStream {
public:
    PortAudioStream(std::shared_ptr<PortAudioSystem> owner, std::unique_ptr<CallbackContext> context, PaStream* stream)
        : owner_(std::move(owner)), context_(std::move(context)), stream_(stream) {}
    ~PortAudioStream() override {
        Stop();
        Pa_CloseStream(stream_);
    }
    bool Start() override {
        if (Pa_IsStreamActive(stream_) == 1) return true;
        PaError error = Pa_StartStream(stream_);
        if (error != paNoError) Log(1, "* startSoundStream() - %s\n", Pa_GetErrorText(error));
        return error == paNoError;
    }
    bool Stop() override {
        if (Pa_IsStreamStopped(stream_) == 1) return true;
        return Pa_StopStream(stream_) == paNoError;
    }
    bool IsRunning() const override { return Pa_IsStreamActive(stream_) == 1; }

private:
    std::shared_ptr<PortAudioSystem> owner_;  // keeps PortAudio initialised
    std::unique_ptr<CallbackContext> context_;
    PaStream* stream_;
};

class PortAudioDevice final : public SoundDevice {
public:
    PortAudioDevice(std::shared_ptr<PortAudioSystem> owner, SoundDirection direction, std::string id, PaDeviceIndex index)
        : SoundDevice(direction, std::move(id)), owner_(std::move(owner)), index_(index) {}

protected:
    PaStreamParameters Parameters(const SoundFormat& format) const {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        PaStreamParameters p{};
        p.device = index_;
        p.channelCount = static_cast<int>(format.channels);
        p.sampleFormat = paInt16;
        // A phone wants tens of milliseconds. Far below that (the devices'
        // "low" figures are under 10 ms) a sound server's plugin underruns
        // hundreds of times a second as soon as another client asks for a
        // short latency on the same sink; far above it, the far end hears
        // the delay.
        const double low = info ? (Direction() == SoundDirection::Playback ? info->defaultLowOutputLatency
                                                                           : info->defaultLowInputLatency)
                                : 0.0;
        p.suggestedLatency = std::max(low, kPhoneLatencySeconds);
        return p;
    }

    bool OffersFormat(const SoundFormat& format) override {
        PaStreamParameters p = Parameters(format);
        const bool playback = Direction() == SoundDirection::Playback;
        return Pa_IsFormatSupported(playback ? nullptr : &p, playback ? &p : nullptr, format.rate) ==
               paFormatIsSupported;
    }

    unsigned NativeRate() override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        return info && info->defaultSampleRate > 0 ? static_cast<unsigned>(info->defaultSampleRate) : 0;
    }

    std::unique_ptr<SoundStream> OpenDeviceStream(const SoundFormat& format, unsigned blockFrames,
                                                  SoundCallback& callback) override {
        PaStreamParameters p = Parameters(format);
        const bool playback = Direction() == SoundDirection::Playback;
        PaStream* stream = nullptr;
        auto context = std::make_unique<CallbackContext>(CallbackContext{&callback, format.channels});
        // The callback size is left to PortAudio: with a fixed 20 ms block
        // the host buffer must be a multiple of it, and ALSA's PulseAudio
        // plugin then runs into a loop of underruns. The users take any size.
        (void)blockFrames;
        PaError error = Pa_OpenStream(&stream, playback ? nullptr : &p, playback ? &p : nullptr, format.rate,
                                      paFramesPerBufferUnspecified, paNoFlag, playback ? &PlaybackCallback : &CaptureCallback,
                                      context.get());
        if (error != paNoError) {
            Log(1, "* openSoundStream() - \"%s\": %s\n", Id().c_str(), Pa_GetErrorText(error));
            return nullptr;
        }
        return std::make_unique<PortAudioStream>(owner_, std::move(context), stream);
    }

private:
    static int PlaybackCallback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                PaStreamCallbackFlags, void* user) {
        auto* context = static_cast<CallbackContext*>(user);
        // Users fill only what they have; the rest must be silence, not old memory.
        std::memset(out, 0, frames * context->channels * sizeof(int16_t));
        context->callback->RenderPlayback(static_cast<int16_t*>(out), frames);
        return paContinue;
    }
    static int CaptureCallback(const void* in, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                               PaStreamCallbackFlags, void* user) {
        if (in) static_cast<CallbackContext*>(user)->callback->ConsumeCapture(static_cast<const int16_t*>(in), frames);
        return paContinue;
    }

    std::shared_ptr<PortAudioSystem> owner_;
    PaDeviceIndex index_;
};

class PortAudioSystem final : public SoundSystem, public std::enable_shared_from_this<PortAudioSystem> {
public:
    PortAudioSystem() {
        snd_lib_error_set_handler(&NoAlsaMessage);
        jack_set_error_function(&NoJackMessage);
        jack_set_info_function(&NoJackMessage);
        PaError error = Pa_Initialize();
        initialised_ = error == paNoError;
        if (!initialised_) Log(1, "* soundSystem() - PortAudio failed: %s\n", Pa_GetErrorText(error));
    }
    ~PortAudioSystem() override {
        if (initialised_) Pa_Terminate();
    }
    bool Initialised() const { return initialised_; }

    std::vector<SoundDeviceInfo> ListDevices(SoundDirection direction) override {
        std::vector<SoundDeviceInfo> list;
        const int count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (!info || Channels(info, direction) <= 0) continue;
            list.push_back(SoundDeviceInfo{IdOf(i, info), info->name ? info->name : ""});
        }
        return list;
    }

    std::shared_ptr<SoundDevice> OpenDevice(SoundDirection direction, const std::string& id) override {
        PaDeviceIndex index = paNoDevice;
        if (id.empty()) {
            index = direction == SoundDirection::Playback ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice();
        } else {
            const int count = Pa_GetDeviceCount();
            for (PaDeviceIndex i = 0; i < count && index == paNoDevice; ++i) {
                const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
                if (info && Channels(info, direction) > 0 && IdOf(i, info) == id) index = i;
            }
        }
        const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
        if (!info || Channels(info, direction) <= 0) {
            Log(1, "* openSoundDevice() - \"%s\" unavailable\n", id.c_str());
            return nullptr;
        }
        return std::make_shared<PortAudioDevice>(shared_from_this(), direction, IdOf(index, info), index);
    }

private:
    static int Channels(const PaDeviceInfo* info, SoundDirection direction) {
        return direction == SoundDirection::Playback ? info->maxOutputChannels : info->maxInputChannels;
    }
    // "host API/device name": stays the same across restarts, unlike the index.
    static std::string IdOf(PaDeviceIndex index, const PaDeviceInfo* info) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        return std::string(api && api->name ? api->name : "?") + "/" + (info->name ? info->name : "");
    }

    bool initialised_ = false;
};

}  // namespace

std::shared_ptr<SoundSystem> PortAudioSoundSystem() {
    static std::mutex lock;
    static std::weak_ptr<PortAudioSystem> current;
    std::lock_guard guard(lock);
    if (auto existing = current.lock()) return existing;
    auto system = std::make_shared<PortAudioSystem>();
    if (!system->Initialised()) return nullptr;
    current = system;
    return system;
}

}  // namespace platform
