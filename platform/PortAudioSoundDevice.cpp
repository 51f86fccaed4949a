#include "platform/PortAudioSoundDevice.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <string>
#include <cstring>
#include <mutex>

#include "platform/Log.h"
#include "platform/MonotonicClock.h"
#include "platform/SoundServerDevices.h"

namespace platform {

namespace {

// What the sound server holds of our audio. The speaker's is what a stall
// of our process can last without a silent hole: a busy desktop (builds
// beside the call) holds back even real-time threads for 100 ms now and
// then. The microphone's only delays what we send; its buffer waits for us.
constexpr double kPlaybackLatencySeconds = 0.1;
constexpr double kCaptureLatencySeconds = 0.04;

// PortAudio is not made for calls from several threads at once: a tone
// opened on the SIP thread while a call's speaker restarts on the RTP reader
// and a device goes away crashed inside Pa_OpenStream. Every call into it,
// bar the streams' own callbacks, takes this lock; none of those callbacks
// takes it, so a stop that waits for its callback to end cannot deadlock.
std::recursive_mutex& PortAudioLock() {
    static std::recursive_mutex lock;
    return lock;
}
using PaGuard = std::lock_guard<std::recursive_mutex>;

void NoAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void NoJackMessage(const char*) {}

class PortAudioSystem;

// What the real-time callback needs, at an address that stays put.
struct CallbackContext {
    SoundCallback* callback;
    unsigned channels;
    std::string id;
    // Counted on the real-time thread, reported when the stream stops: a
    // device that keeps running dry or overflowing is told in the log.
    std::atomic<uint32_t> callbacks{0};
    std::atomic<uint32_t> gaps{0};
    // Set while we stop the stream ourselves; a stream that finishes without
    // it lost its device.
    std::atomic<bool> stopping{false};
    // Set on PortAudio's thread when the stream finished without us; taken
    // once by TakeLoss on the user's.
    std::atomic<bool> lost{false};
    // When the callback last ran; a stream silent for seconds lost its device.
    std::atomic<uint64_t> lastCallbackUs{0};
    std::atomic<bool> silentReported{false};
};

// The ALSA device that reaches one sink or source of the sound server.
constexpr const char* kServerDevicePrefix = "pulse:DEVICE=";

bool SoundServerHas(SoundDirection direction, const std::string& name) {
    for (const SoundServerDevice& device : ListSoundServerDevices(direction))
        if (device.name == name) return true;
    return false;
}

void StreamFinished(void* user) {
    auto* context = static_cast<CallbackContext*>(user);
    if (context->stopping.load()) return;
    context->lost.store(true);
    Log(1, "* soundStream() - \"%s\" stopped: the device is gone or failed\n", context->id.c_str());
}

int PlaybackCallback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags flags, void* user);
int CaptureCallback(const void* in, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags flags, void* user);

// The PortAudio stream exists only while it runs. Through ALSA's PulseAudio
// plugin, a stream that is open but not started (a call's speaker while the
// call rings, say) makes another stream of the same process on that sink
// run dry hundreds of times a second; each call opens its devices when it is
// made, long before its media start.
class PortAudioStream final : public SoundStream {
public:
    // alsaDevice: an ALSA device name for PortAudio to open instead of a
    // device of its own list (a single sink or source of the sound server).
    PortAudioStream(std::shared_ptr<PortAudioSystem> owner, std::unique_ptr<CallbackContext> context,
                    const PaStreamParameters& parameters, bool playback, double rate, std::string alsaDevice)
        : owner_(std::move(owner)), context_(std::move(context)), parameters_(parameters), playback_(playback),
          rate_(rate), alsaDevice_(std::move(alsaDevice)) {
        if (!alsaDevice_.empty()) {
            const std::string prefix = kServerDevicePrefix;
            if (alsaDevice_.rfind(prefix, 0) == 0) serverName_ = alsaDevice_.substr(prefix.size());
            PaAlsa_InitializeStreamInfo(&alsaInfo_);
            alsaInfo_.deviceString = alsaDevice_.c_str();
            parameters_.device = paUseHostApiSpecificDeviceSpecification;
            parameters_.hostApiSpecificStreamInfo = &alsaInfo_;
        }
    }
    PortAudioStream(const PortAudioStream&) = delete;
    PortAudioStream& operator=(const PortAudioStream&) = delete;
    ~PortAudioStream() override { Stop(); }

    // Opens the PortAudio stream; false (logged) when the device refuses.
    bool Open() {
        PaGuard guard(PortAudioLock());
        if (stream_) return true;
        // A sound-server sink or source that went away is not opened again:
        // the plugin would only fail on it, after a round trip per attempt.
        if (!serverName_.empty() && !SoundServerHas(playback_ ? SoundDirection::Playback : SoundDirection::Capture,
                                                    serverName_)) {
            Log(1, "* openSoundStream() - \"%s\": the device is gone\n", context_->id.c_str());
            return false;
        }
        PaError error = Pa_OpenStream(&stream_, playback_ ? nullptr : &parameters_, playback_ ? &parameters_ : nullptr,
                                      rate_, paFramesPerBufferUnspecified, paNoFlag,
                                      playback_ ? &PlaybackCallback : &CaptureCallback, context_.get());
        if (error != paNoError) {
            Log(1, "* openSoundStream() - \"%s\": %s\n", context_->id.c_str(), Pa_GetErrorText(error));
            stream_ = nullptr;
            return false;
        }
        Pa_SetStreamFinishedCallback(stream_, &StreamFinished);
        // A stream's thread that waits behind a busy machine's other work
        // lets the sound server run dry: the speaker falls silent and the
        // microphone drops audio for as long as it waits, far longer than
        // our short buffers cover. Real-time scheduling where the system
        // grants it (PortAudio runs the thread as before where it does not).
        if (OnAlsa()) PaAlsa_EnableRealtimeScheduling(stream_, 1);
        return true;
    }
    void Close() {
        PaGuard guard(PortAudioLock());
        if (stream_) Pa_CloseStream(stream_);
        stream_ = nullptr;
    }

    bool Start() override {
        PaGuard guard(PortAudioLock());
        if (stream_ && Pa_IsStreamActive(stream_) == 1) return true;
        if (!Open()) return false;
        context_->stopping.store(false);
        context_->lost.store(false);
        context_->silentReported.store(false);
        startedUs_ = MonotonicUs();
        PaError error = Pa_StartStream(stream_);
        if (error != paNoError) {
            Log(1, "* startSoundStream() - \"%s\": %s\n", context_->id.c_str(), Pa_GetErrorText(error));
            Close();
            return false;
        }
        running_.store(true);
        if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_)) {
            Log(2, "* startSoundStream() - \"%s\": latency %.0f ms\n", context_->id.c_str(),
                1000.0 * std::max(info->inputLatency, info->outputLatency));
        }
        return true;
    }
    bool Stop() override {
        running_.store(false);
        PaGuard guard(PortAudioLock());
        if (!stream_) return true;
        context_->stopping.store(true);
        // Aborted, not stopped: a stop waits for PortAudio's thread to finish
        // its loop, and on a device that went away that thread polls for ever.
        const bool stopped = Pa_IsStreamStopped(stream_) == 1 || Pa_AbortStream(stream_) == paNoError;
        Close();
        const uint32_t gaps = context_->gaps.exchange(0);
        const uint32_t callbacks = context_->callbacks.exchange(0);
        if (gaps > 0)
            Log(1, "* stopSoundStream() - \"%s\": %u of %u blocks ran dry or overflowed\n", context_->id.c_str(),
                gaps, callbacks);
        return stopped;
    }
    // Without the lock: the media timer asks on every tick, and must not
    // wait behind an open that the sound server keeps waiting.
    bool IsRunning() const override { return running_.load(); }
    bool TakeLoss() override {
        if (context_->lost.exchange(false)) return true;
        // A running stream whose device went away may never finish: its
        // thread waits on the vanished device and calls us no more.
        const uint64_t last = context_->lastCallbackUs.load(std::memory_order_relaxed);
        const uint64_t now = MonotonicUs();
        const uint64_t since = std::max(last, startedUs_.load(std::memory_order_relaxed));
        if (!IsRunning() || now < since || now - since < kSilentDeviceUs) return false;
        if (context_->silentReported.exchange(true)) return false;
        Log(1, "* soundStream() - \"%s\" has not called for %llu ms: the device is gone\n", context_->id.c_str(),
            static_cast<unsigned long long>((now - since) / 1000));
        return true;
    }

private:
    // Far longer than any stall of a busy machine that plays on afterwards.
    static constexpr uint64_t kSilentDeviceUs = 3'000'000;

    bool OnAlsa() const {
        if (!alsaDevice_.empty()) return true;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(parameters_.device);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        return api && api->type == paALSA;
    }

    std::shared_ptr<PortAudioSystem> owner_;  // keeps PortAudio initialised
    std::unique_ptr<CallbackContext> context_;
    PaStreamParameters parameters_;
    bool playback_;
    double rate_;
    std::string alsaDevice_;
    std::string serverName_;  // the sound server's sink or source, when it is one
    PaAlsaStreamInfo alsaInfo_{};
    PaStream* stream_ = nullptr;
    std::atomic<uint64_t> startedUs_{0};
    std::atomic<bool> running_{false};
};

void Count(CallbackContext* context, PaStreamCallbackFlags flags) {
    context->callbacks.fetch_add(1, std::memory_order_relaxed);
    context->lastCallbackUs.store(MonotonicUs(), std::memory_order_relaxed);
    if (flags & (paOutputUnderflow | paInputOverflow)) context->gaps.fetch_add(1, std::memory_order_relaxed);
}

int PlaybackCallback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags flags, void* user) {
    auto* context = static_cast<CallbackContext*>(user);
    Count(context, flags);
    // Users fill only what they have; the rest must be silence, not old memory.
    std::memset(out, 0, frames * context->channels * sizeof(int16_t));
    context->callback->RenderPlayback(static_cast<int16_t*>(out), frames);
    return paContinue;
}

int CaptureCallback(const void* in, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags flags, void* user) {
    auto* context = static_cast<CallbackContext*>(user);
    Count(context, flags);
    if (in) context->callback->ConsumeCapture(static_cast<const int16_t*>(in), frames);
    return paContinue;
}

class PortAudioDevice final : public SoundDevice {
public:
    // index: PortAudio's device; with alsaDevice, the ALSA device through
    // which that one is reached, whose figures it shares.
    PortAudioDevice(std::shared_ptr<PortAudioSystem> owner, SoundDirection direction, std::string id, PaDeviceIndex index,
                    std::string alsaDevice = std::string())
        : SoundDevice(direction, std::move(id)), owner_(std::move(owner)), index_(index),
          alsaDevice_(std::move(alsaDevice)) {}

protected:
    PaStreamParameters Parameters(const SoundFormat& format) const {
        PaGuard guard(PortAudioLock());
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
        const bool playback = Direction() == SoundDirection::Playback;
        const double low = info ? (playback ? info->defaultLowOutputLatency : info->defaultLowInputLatency) : 0.0;
        p.suggestedLatency = std::max(low, playback ? kPlaybackLatencySeconds : kCaptureLatencySeconds);
        return p;
    }

    bool OffersFormat(const SoundFormat& format) override {
        // The sound server converts whatever it is given.
        if (!alsaDevice_.empty()) return true;
        PaGuard guard(PortAudioLock());
        PaStreamParameters p = Parameters(format);
        const bool playback = Direction() == SoundDirection::Playback;
        return Pa_IsFormatSupported(playback ? nullptr : &p, playback ? &p : nullptr, format.rate) ==
               paFormatIsSupported;
    }

    unsigned NativeRate() override {
        PaGuard guard(PortAudioLock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        return info && info->defaultSampleRate > 0 ? static_cast<unsigned>(info->defaultSampleRate) : 0;
    }

    std::unique_ptr<SoundStream> OpenDeviceStream(const SoundFormat& format, unsigned blockFrames,
                                                  SoundCallback& callback) override {
        auto context = std::make_unique<CallbackContext>();
        context->callback = &callback;
        context->channels = format.channels;
        context->id = Id();
        // The callback size is left to PortAudio: with a fixed 20 ms block
        // the host buffer must be a multiple of it, and ALSA's PulseAudio
        // plugin then runs into a loop of underruns. The users take any size.
        (void)blockFrames;
        auto stream = std::make_unique<PortAudioStream>(owner_, std::move(context), Parameters(format),
                                                        Direction() == SoundDirection::Playback, format.rate,
                                                        alsaDevice_);
        // Opened once to learn that the device takes it; it runs only from Start.
        if (!stream->Open()) return nullptr;
        stream->Close();
        return stream;
    }

private:
    std::shared_ptr<PortAudioSystem> owner_;
    PaDeviceIndex index_;
    std::string alsaDevice_;
};

class PortAudioSystem final : public SoundSystem, public std::enable_shared_from_this<PortAudioSystem> {
public:
    PortAudioSystem() {
        PaGuard guard(PortAudioLock());
        snd_lib_error_set_handler(&NoAlsaMessage);
        jack_set_error_function(&NoJackMessage);
        jack_set_info_function(&NoJackMessage);
        PaError error = Pa_Initialize();
        initialised_ = error == paNoError;
        if (!initialised_) Log(1, "* soundSystem() - PortAudio failed: %s\n", Pa_GetErrorText(error));
    }
    ~PortAudioSystem() override {
        PaGuard guard(PortAudioLock());
        if (initialised_) Pa_Terminate();
    }
    bool Initialised() const { return initialised_; }

    std::vector<SoundDeviceInfo> ListDevices(SoundDirection direction) override {
        PaGuard guard(PortAudioLock());
        std::vector<SoundDeviceInfo> list;
        const int count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (!info || Channels(info, direction) <= 0) continue;
            list.push_back(SoundDeviceInfo{IdOf(i, info), info->name ? info->name : ""});
        }
        // Each sink or source of the sound server, when ALSA reaches one.
        if (ServerGate(direction) != paNoDevice) {
            for (const SoundServerDevice& device : ListSoundServerDevices(direction)) {
                if (!UsableServerName(device.name)) continue;
                list.push_back(SoundDeviceInfo{kServerPrefix + device.name,
                                               device.description.empty() ? device.name : device.description});
            }
        }
        return list;
    }

    std::shared_ptr<SoundDevice> OpenDevice(SoundDirection direction, const std::string& id) override {
        PaGuard guard(PortAudioLock());
        if (id.rfind(kServerPrefix, 0) == 0) return OpenServerDevice(direction, id);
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
    static constexpr const char* kServerPrefix = "PulseAudio/";

    // Names ALSA's argument syntax carries as they are.
    static bool UsableServerName(const std::string& name) {
        if (name.empty()) return false;
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
        return true;
    }

    // ALSA's "pulse" device in PortAudio's list: the way to the sound server.
    PaDeviceIndex ServerGate(SoundDirection direction) const {
        const int count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
            if (info && api && api->type == paALSA && info->name && std::string(info->name) == "pulse" &&
                Channels(info, direction) > 0)
                return i;
        }
        return paNoDevice;
    }

    std::shared_ptr<SoundDevice> OpenServerDevice(SoundDirection direction, const std::string& id) {
        const std::string name = id.substr(std::string(kServerPrefix).size());
        const PaDeviceIndex gate = ServerGate(direction);
        bool present = false;
        if (gate != paNoDevice && UsableServerName(name)) {
            for (const SoundServerDevice& device : ListSoundServerDevices(direction)) present |= device.name == name;
        }
        if (!present) {
            Log(1, "* openSoundDevice() - \"%s\" unavailable\n", id.c_str());
            return nullptr;
        }
        return std::make_shared<PortAudioDevice>(shared_from_this(), direction, id, gate, kServerDevicePrefix + name);
    }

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
