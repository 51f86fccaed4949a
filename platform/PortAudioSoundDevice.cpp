#include "platform/PortAudioSoundDevice.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/JobThread.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"
#include "platform/SoundServerDevices.h"
#include "platform/SoundServerPlugin.h"

namespace platform {

namespace {

// What the sound server holds of our audio. The speaker's is what a stall
// of our process can last without running dry. With 40 ms (the plugin then
// keeps 30 ms) a busy desktop (builds beside the call) ran dry every 20-40 s,
// and a ring played over a call on every block; each time, before the
// plugin's stream was kept across a dry moment (SoundServerPlugin.h), that
// lost 2 s of the far party. The microphone's only delays what we send; its
// buffer waits for us.
constexpr double kPlaybackLatencySeconds = 0.1;
constexpr double kCaptureLatencySeconds = 0.04;

// How long a caller waits for the sound thread. Opening a device through
// the sound server's plugin takes milliseconds; one that has not answered
// in seconds may never answer. The start reads ALSA's whole configuration
// and looks at every device it names, which on a loaded machine (or in a
// sanitizer build) has taken over 10 s; it is waited for once.
constexpr std::chrono::milliseconds kStartUpWait{30000};
constexpr std::chrono::milliseconds kDeviceWait{3000};

// A running stream that has not called for this long lost its device: its
// thread waits on a device that went away, or spins in PortAudio's error
// path. Far longer than any stall of a busy machine that plays on afterwards.
constexpr uint64_t kSilentDeviceUs = 3'000'000;

#if defined(__SANITIZE_THREAD__)
// A stream that called within this is running on a device that works.
constexpr uint64_t kHealthyCallbackUs = 500'000;
#endif

// How often the sound thread looks over the running streams, while there
// are any: with none it sleeps until asked for something.
constexpr std::chrono::milliseconds kWatchPeriod{250};

void WatchStreams();

// PortAudio is not made for calls from several threads at once (a tone
// opened on the SIP thread while a call's speaker restarted on the RTP reader
// and a device went away crashed inside Pa_OpenStream), and a call into it
// may wait on the sound server without end (its plugin's connect, a stop on
// a vanished device). So every call into it, bar the streams' own callbacks,
// is made on this one thread, and no other thread holds a lock meanwhile or
// waits for it longer than a bound. It runs until the process ends.
JobThread& SoundThread() {
    static JobThread* thread = new JobThread("sound control");
    return *thread;
}

// On the sound thread: a PortAudio stream started (true) or ended (false).
// The watch runs from the first started to the last ended.
void CountRunningStream(bool started) {
    static int running = 0;
    if (started) {
        if (running++ == 0) SoundThread().SetTick(kWatchPeriod, &WatchStreams);
    } else if (running > 0 && --running == 0) {
        SoundThread().SetTick(kWatchPeriod, nullptr);
    }
}

// fn() run on the sound thread, or `otherwise` (logged) when it did not run
// within `wait`. fn must own what it uses.
template <typename T, typename F>
T OnSoundThread(const char* what, F fn, T otherwise, std::chrono::milliseconds wait = kDeviceWait) {
    auto result = std::make_shared<T>(otherwise);
    if (SoundThread().Run([fn = std::move(fn), result]() mutable { *result = fn(); }, wait)) return *result;
    Log(1, "* soundSystem() - %s: the sound system did not answer within %lld ms\n", what,
        static_cast<long long>(wait.count()));
    return otherwise;
}

void NoAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void NoJackMessage(const char*) {}

class PortAudioSystem;

// The ALSA device that reaches one sink or source of the sound server.
constexpr const char* kServerDevicePrefix = "pulse:DEVICE=";

bool SoundServerHas(SoundDirection direction, const std::string& name) {
    for (const SoundServerDevice& device : ListSoundServerDevices(direction))
        if (device.name == name) return true;
    return false;
}

int Channels(const PaDeviceInfo* info, SoundDirection direction) {
    return direction == SoundDirection::Playback ? info->maxOutputChannels : info->maxInputChannels;
}

// On the sound thread.
PaStreamParameters StreamParameters(PaDeviceIndex index, SoundDirection direction, const SoundFormat& format) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    PaStreamParameters p{};
    p.device = index;
    p.channelCount = static_cast<int>(format.channels);
    p.sampleFormat = paInt16;
    // A phone wants tens of milliseconds. Far below that (the devices'
    // "low" figures are under 10 ms) a sound server's plugin underruns
    // hundreds of times a second as soon as another client asks for a
    // short latency on the same sink; far above it, the far end hears
    // the delay.
    const bool playback = direction == SoundDirection::Playback;
    const double low = info ? (playback ? info->defaultLowOutputLatency : info->defaultLowInputLatency) : 0.0;
    p.suggestedLatency = std::max(low, playback ? kPlaybackLatencySeconds : kCaptureLatencySeconds);
    return p;
}

// One stream's PortAudio side, shared by its user's handle and the jobs of
// the sound thread, so a job that runs after the handle is gone still finds
// it. The PortAudio stream exists only while it runs: through ALSA's
// PulseAudio plugin, a stream that is open but not started (a call's speaker
// while the call rings, say) makes another stream of the same process on that
// sink run dry hundreds of times a second.
struct StreamCore {
    StreamCore(std::shared_ptr<PortAudioSystem> system, SoundCallback& user, unsigned channelCount, std::string name,
               bool isPlayback, double streamRate, std::string alsa)
        : owner(std::move(system)),
          callback(user),
          channels(channelCount),
          id(std::move(name)),
          playback(isPlayback),
          rate(streamRate),
          alsaDevice(std::move(alsa)) {
        if (alsaDevice.rfind(kServerDevicePrefix, 0) == 0)
            serverName = alsaDevice.substr(std::strlen(kServerDevicePrefix));
    }

    // The user's callback while the stream is wanted; the real-time thread
    // calls it only between `inside` going up and down, so Detach can wait
    // for a callback under way without any lock.
    void Attach() { target.store(&callback); }
    void Detach() {
        target.store(nullptr);
        while (inside.load() != 0) std::this_thread::yield();
    }

    // On the sound thread: the PortAudio stream brought to what is wanted.
    void Settle() {
        if (wanted.load() && !closed.load()) {
            if (stream && Pa_IsStreamActive(stream) == 1) return;
            if (stream) Shut();  // it ended by itself: a fresh one
            if (!Open() || !Begin()) refused.store(true);
        } else if (stream) {
            Shut();
        }
    }

    // On the sound thread. False (logged) when the device refuses.
    bool Open() {
        if (stream) return true;
        // A sound-server sink or source that went away is not opened again:
        // the plugin would only fail on it, after a round trip per attempt.
        if (!serverName.empty() &&
            !SoundServerHas(playback ? SoundDirection::Playback : SoundDirection::Capture, serverName)) {
            Log(1, "* openSoundStream() - \"%s\": the device is gone\n", id.c_str());
            return false;
        }
        const bool onAlsa = OnAlsa();
        // A speaker on the sound server is reached so that running dry
        // once costs no more than the dry moment (SoundServerPlugin.h).
        openedAs = playback && onAlsa ? PlaybackKeepingServerStream(AlsaName()) : std::string();
        if (openedAs.empty()) openedAs = alsaDevice;
        PaStreamParameters p = parameters;
        if (!openedAs.empty()) {
            PaAlsa_InitializeStreamInfo(&alsaInfo);
            alsaInfo.deviceString = openedAs.c_str();
            p.device = paUseHostApiSpecificDeviceSpecification;
            p.hostApiSpecificStreamInfo = &alsaInfo;
        }
        const PaError error = Pa_OpenStream(&stream, playback ? nullptr : &p, playback ? &p : nullptr, rate,
                                            paFramesPerBufferUnspecified, paNoFlag,
                                            playback ? &PlaybackCallback : &CaptureCallback, this);
        if (error != paNoError) {
            Log(1, "* openSoundStream() - \"%s\": %s\n", id.c_str(), Pa_GetErrorText(error));
            stream = nullptr;
            return false;
        }
        Pa_SetStreamFinishedCallback(stream, &StreamFinished);
        // A stream's thread that waits behind a busy machine's other work
        // lets the sound server run dry: the speaker falls silent and the
        // microphone drops audio for as long as it waits, far longer than
        // our short buffers cover. Real-time scheduling where the system
        // grants it (PortAudio runs the thread as before where it does not).
        // The same for the sound server library's thread that the stream's
        // thread waits on: behind a busy machine it let the server run dry
        // while our real-time thread waited for it.
        if (onAlsa) {
            PaAlsa_EnableRealtimeScheduling(stream, 1);
            RaiseSoundServerClientThreads();
        }
        return true;
    }

    bool Begin() {
        stopping.store(false);
        lost.store(false);
        const PaError error = Pa_StartStream(stream);
        if (error != paNoError) {
            Log(1, "* startSoundStream() - \"%s\": %s\n", id.c_str(), Pa_GetErrorText(error));
            Pa_CloseStream(stream);
            stream = nullptr;
            return false;
        }
        startedUs = MonotonicUs();
        watched = true;
        CountRunningStream(true);
        if (const PaStreamInfo* info = Pa_GetStreamInfo(stream)) {
            Log(2, "* startSoundStream() - \"%s\": latency %.0f ms\n", id.c_str(),
                1000.0 * std::max(info->inputLatency, info->outputLatency));
        }
        return true;
    }

    // On the sound thread, every watch period. A stream whose sink or
    // source the sound server no longer has (present: false), or whose
    // thread stopped calling, is ended and reported lost. Left running, such
    // a stream's thread fails to restart the device at its next underrun and
    // from then on loops in PortAudio's error path: a core busy for ever
    // and an endless stream of error lines on standard error.
    void Watch(uint64_t now, bool present) {
        if (!stream || !wanted.load() || closed.load()) return;
        const uint64_t since = std::max(lastCallbackUs.load(), startedUs);
        const bool silent = now > since && now - since >= kSilentDeviceUs;
        if (present && !silent) return;
        if (silent) {
            Log(1, "* soundStream() - \"%s\" has not called for %llu ms: the device is gone\n", id.c_str(),
                static_cast<unsigned long long>((now - since) / 1000));
            silentReported.store(true);
        } else {
            Log(1, "* soundStream() - \"%s\": the device is gone\n", id.c_str());
        }
        Shut(/*deviceGone=*/true);
        lost.store(true);
    }

    void Shut(bool deviceGone = false) {
        stopping.store(true);
        // Aborted, not stopped: a stop waits for PortAudio's thread to finish
        // its loop, and on a device that went away that thread polls for ever.
        if (Pa_IsStreamStopped(stream) != 1) {
#if defined(__SANITIZE_THREAD__)
            // An abort cancels PortAudio's thread wherever it is, and
            // ThreadSanitizer ends the process when a thread is cancelled
            // inside a call it watches (poll): there a stream on a device
            // that works is stopped.
            const uint64_t last = lastCallbackUs.load();
            const uint64_t now = MonotonicUs();
            const bool calling = last != 0 && now >= last && now - last < kHealthyCallbackUs;
            const bool present =
                !deviceGone && !lost.load() &&
                (serverName.empty() ||
                 SoundServerHas(playback ? SoundDirection::Playback : SoundDirection::Capture, serverName));
            if (present && calling) {
                Pa_StopStream(stream);
            } else {
                Pa_AbortStream(stream);
            }
#else
            (void)deviceGone;
            Pa_AbortStream(stream);
#endif
        }
        Pa_CloseStream(stream);
        stream = nullptr;
        if (watched) {
            watched = false;
            CountRunningStream(false);
        }
        const uint32_t dry = gaps.exchange(0);
        const uint32_t all = callbacks.exchange(0);
        if (dry > 0)
            Log(1, "* stopSoundStream() - \"%s\": %u of %u blocks ran dry or overflowed\n", id.c_str(), dry, all);
    }

    // The ALSA device the stream is opened on, as ALSA names it.
    std::string AlsaName() const {
        if (!alsaDevice.empty()) return alsaDevice;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(parameters.device);
        return info && info->name ? info->name : std::string();
    }

    bool OnAlsa() const {
        if (!alsaDevice.empty()) return true;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(parameters.device);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        return api && api->type == paALSA;
    }

    // The real-time side.
    void Count(PaStreamCallbackFlags flags) {
        callbacks.fetch_add(1, std::memory_order_relaxed);
        lastCallbackUs.store(MonotonicUs(), std::memory_order_relaxed);
        if (flags & (paOutputUnderflow | paInputOverflow)) gaps.fetch_add(1, std::memory_order_relaxed);
    }
    static int PlaybackCallback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                PaStreamCallbackFlags flags, void* user) {
        auto* core = static_cast<StreamCore*>(user);
        core->Count(flags);
        // Users fill only what they have; the rest must be silence, not old memory.
        std::memset(out, 0, frames * core->channels * sizeof(int16_t));
        core->inside.fetch_add(1);
        if (SoundCallback* to = core->target.load()) to->RenderPlayback(static_cast<int16_t*>(out), frames);
        core->inside.fetch_sub(1);
        return paContinue;
    }
    static int CaptureCallback(const void* in, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                               PaStreamCallbackFlags flags, void* user) {
        auto* core = static_cast<StreamCore*>(user);
        core->Count(flags);
        core->inside.fetch_add(1);
        SoundCallback* to = core->target.load();
        if (to && in) to->ConsumeCapture(static_cast<const int16_t*>(in), frames);
        core->inside.fetch_sub(1);
        return paContinue;
    }
    static void StreamFinished(void* user) {
        auto* core = static_cast<StreamCore*>(user);
        if (core->stopping.load()) return;
        core->lost.store(true);
        Log(1, "* soundStream() - \"%s\" stopped: the device is gone or failed\n", core->id.c_str());
    }

    const std::shared_ptr<PortAudioSystem> owner;  // keeps PortAudio initialised
    SoundCallback& callback;
    const unsigned channels;
    const std::string id;
    const bool playback;
    const double rate;
    const std::string alsaDevice;
    std::string serverName;  // the sound server's sink or source, when it is one

    // The sound thread's alone.
    PaStreamParameters parameters{};
    PaAlsaStreamInfo alsaInfo{};
    std::string openedAs;  // the ALSA device string given to PortAudio, if any
    PaStream* stream = nullptr;
    uint64_t startedUs = 0;
    bool watched = false;  // started, and counted for the watch

    // Set by the user's thread.
    std::atomic<bool> wanted{false};
    std::atomic<bool> closed{false};
    std::atomic<uint64_t> requestedUs{0};
    std::atomic<bool> silentReported{false};
    bool lossTold = false;  // the user's thread's alone

    // Set by the sound thread or PortAudio's.
    std::atomic<bool> refused{false};  // a wanted start failed
    std::atomic<bool> stopping{false};
    std::atomic<bool> lost{false};

    // Counted on the real-time thread, reported when the stream stops: a
    // device that keeps running dry or overflowing is told in the log.
    std::atomic<SoundCallback*> target{nullptr};
    std::atomic<int> inside{0};
    std::atomic<uint32_t> callbacks{0};
    std::atomic<uint32_t> gaps{0};
    std::atomic<uint64_t> lastCallbackUs{0};
};

// The streams there are, for the sound thread's watch.
class LiveStreams {
public:
    static LiveStreams& Instance() {
        static LiveStreams* all = new LiveStreams;  // as long as the sound thread
        return *all;
    }
    void Add(const std::shared_ptr<StreamCore>& core) {
        std::lock_guard guard(lock_);
        cores_.push_back(core);
    }
    std::vector<std::shared_ptr<StreamCore>> Current() {
        std::lock_guard guard(lock_);
        std::vector<std::shared_ptr<StreamCore>> current;
        std::erase_if(cores_, [&](const std::weak_ptr<StreamCore>& weak) {
            auto core = weak.lock();
            if (!core) return true;
            current.push_back(std::move(core));
            return false;
        });
        return current;
    }

private:
    std::mutex lock_;
    std::vector<std::weak_ptr<StreamCore>> cores_;
};

// On the sound thread.
void WatchStreams() {
    const std::vector<std::shared_ptr<StreamCore>> cores = LiveStreams::Instance().Current();
    // The sound server's sinks and sources, asked only while a stream on one runs.
    std::optional<std::vector<SoundServerDevice>> sinks, sources;
    for (const auto& core : cores) {
        if (!core->stream || core->serverName.empty()) continue;
        auto& known = core->playback ? sinks : sources;
        if (!known) known = AskSoundServerDevices(core->playback ? SoundDirection::Playback : SoundDirection::Capture);
    }
    const uint64_t now = MonotonicUs();
    for (const auto& core : cores) {
        bool present = true;
        const auto& known = core->playback ? sinks : sources;
        // A server that did not answer in time says nothing about its devices.
        if (!core->serverName.empty() && known) {
            present = std::any_of(known->begin(), known->end(),
                                  [&](const SoundServerDevice& device) { return device.name == core->serverName; });
        }
        core->Watch(now, present);
    }
}

// The user's handle. Nothing here waits for the sound server, bar Start.
class PortAudioStream final : public SoundStream {
public:
    explicit PortAudioStream(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}
    PortAudioStream(const PortAudioStream&) = delete;
    PortAudioStream& operator=(const PortAudioStream&) = delete;
    ~PortAudioStream() override {
        Stop();
        core_->closed.store(true);
        // PortAudio's thread may still call with the core: it is let go on
        // the sound thread once the stream is closed, or never.
        if (!Settle()) new std::shared_ptr<StreamCore>(core_);
    }

    bool RequestStart() override {
        core_->requestedUs.store(MonotonicUs());
        core_->silentReported.store(false);
        core_->Attach();
        core_->wanted.store(true);
        return Settle();
    }
    bool Start() override {
        if (!RequestStart()) return false;
        // Waits for the start just asked for: the thread runs its jobs in order.
        return SoundThread().Run([] {}, kDeviceWait) && core_->wanted.load() && !core_->refused.load() &&
               !core_->lost.load();
    }
    // The callback is not called once this returns; the PortAudio stream
    // ends on the sound thread.
    bool Stop() override {
        core_->wanted.store(false);
        core_->Detach();
        Settle();
        return true;
    }
    bool IsRunning() const override { return core_->wanted.load(); }
    bool TakeLoss() override {
        if (core_->lost.exchange(false)) return Told();
        // A device already reported gone is no new loss when it refuses again.
        if (core_->refused.exchange(false) && !core_->lossTold) return Told();
        // A running stream whose device went away may never finish: its
        // thread waits on the vanished device and calls us no more. So does
        // one the sound thread could not start for seconds.
        const uint64_t since = std::max(core_->lastCallbackUs.load(), core_->requestedUs.load());
        const uint64_t now = MonotonicUs();
        if (!core_->wanted.load() || now < since || now - since < kSilentDeviceUs) return false;
        if (core_->silentReported.exchange(true)) return false;
        Log(1, "* soundStream() - \"%s\" has not called for %llu ms: the device is gone\n", core_->id.c_str(),
            static_cast<unsigned long long>((now - since) / 1000));
        return Told();
    }

private:
    bool Told() {
        core_->lossTold = true;
        return true;
    }
    bool Settle() {
        if (SoundThread().Post([core = core_] { core->Settle(); })) return true;
        Log(1, "* soundStream() - \"%s\": the sound system takes no more requests\n", core_->id.c_str());
        core_->refused.store(true);
        return false;
    }

    std::shared_ptr<StreamCore> core_;
};

class PortAudioDevice final : public SoundDevice {
public:
    // index: PortAudio's device; with alsaDevice, the ALSA device through
    // which that one is reached, whose figures it shares.
    PortAudioDevice(std::shared_ptr<PortAudioSystem> owner, SoundDirection direction, std::string id,
                    PaDeviceIndex index, std::string alsaDevice = std::string())
        : SoundDevice(direction, std::move(id)),
          owner_(std::move(owner)),
          index_(index),
          alsaDevice_(std::move(alsaDevice)) {}

protected:
    bool OffersFormat(const SoundFormat& format) override {
        // The sound server converts whatever it is given.
        if (!alsaDevice_.empty()) return true;
        return OnSoundThread(
            "format",
            [owner = owner_, index = index_, direction = Direction(), format] {
                PaStreamParameters p = StreamParameters(index, direction, format);
                const bool playback = direction == SoundDirection::Playback;
                return Pa_IsFormatSupported(playback ? nullptr : &p, playback ? &p : nullptr, format.rate) ==
                       paFormatIsSupported;
            },
            false);
    }

    unsigned NativeRate() override {
        return OnSoundThread(
            "rate",
            [owner = owner_, index = index_] {
                const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
                return info && info->defaultSampleRate > 0 ? static_cast<unsigned>(info->defaultSampleRate) : 0u;
            },
            0u);
    }

    std::unique_ptr<SoundStream> OpenDeviceStream(const SoundFormat& format, unsigned blockFrames,
                                                  SoundCallback& callback) override {
        // The callback size is left to PortAudio: with a fixed 20 ms block
        // the host buffer must be a multiple of it, and ALSA's PulseAudio
        // plugin then runs into a loop of underruns. The users take any size.
        (void)blockFrames;
        auto core = std::make_shared<StreamCore>(owner_, callback, format.channels, Id(),
                                                 Direction() == SoundDirection::Playback, format.rate, alsaDevice_);
        // Opened once to learn that the device takes it; it runs only from Start.
        const bool takes = OnSoundThread(
            "open",
            [core, index = index_, direction = Direction(), format] {
                core->parameters = StreamParameters(index, direction, format);
                if (!core->Open()) return false;
                core->Shut();
                return true;
            },
            false);
        if (!takes) return nullptr;
        LiveStreams::Instance().Add(core);
        return std::make_unique<PortAudioStream>(std::move(core));
    }

private:
    std::shared_ptr<PortAudioSystem> owner_;
    PaDeviceIndex index_;
    std::string alsaDevice_;
};

class PortAudioSystem final : public SoundSystem, public std::enable_shared_from_this<PortAudioSystem> {
public:
    PortAudioSystem() {
        OnSoundThread(
            "start",
            [started = started_] {
                snd_lib_error_set_handler(&NoAlsaMessage);
                jack_set_error_function(&NoJackMessage);
                jack_set_info_function(&NoJackMessage);
                const PaError error = Pa_Initialize();
                if (error != paNoError) Log(1, "* soundSystem() - PortAudio failed: %s\n", Pa_GetErrorText(error));
                started->store(error == paNoError);
                return error == paNoError;
            },
            false, kStartUpWait);
    }
    // Also on the sound thread, after the jobs of the streams it outlived,
    // and after a start that ended only once its caller stopped waiting.
    ~PortAudioSystem() override {
        SoundThread().Post([started = started_] {
            if (started->load()) Pa_Terminate();
        });
    }
    bool Initialised() const { return started_->load(); }

    std::vector<SoundDeviceInfo> ListDevices(SoundDirection direction) override {
        struct Found {
            std::vector<SoundDeviceInfo> list;
            bool server = false;
        };
        Found found = OnSoundThread(
            "list",
            [self = shared_from_this(), direction] {
                Found f;
                const int count = Pa_GetDeviceCount();
                for (PaDeviceIndex i = 0; i < count; ++i) {
                    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
                    if (!info || Channels(info, direction) <= 0) continue;
                    f.list.push_back(SoundDeviceInfo{IdOf(i, info), info->name ? info->name : ""});
                }
                f.server = ServerGate(direction) != paNoDevice;
                return f;
            },
            Found{});
        // Each sink or source of the sound server, when ALSA reaches one.
        if (found.server) {
            for (const SoundServerDevice& device : ListSoundServerDevices(direction)) {
                if (!UsableServerName(device.name)) continue;
                found.list.push_back(SoundDeviceInfo{kServerPrefix + device.name,
                                                     device.description.empty() ? device.name : device.description});
            }
        }
        return found.list;
    }

    std::shared_ptr<SoundDevice> OpenDevice(SoundDirection direction, const std::string& id) override {
        if (id.rfind(kServerPrefix, 0) == 0) return OpenServerDevice(direction, id);
        struct Found {
            PaDeviceIndex index = paNoDevice;
            std::string id;
        };
        const Found found = OnSoundThread(
            "device",
            [self = shared_from_this(), direction, id] {
                PaDeviceIndex index = paNoDevice;
                if (id.empty()) {
                    index = direction == SoundDirection::Playback ? Pa_GetDefaultOutputDevice()
                                                                  : Pa_GetDefaultInputDevice();
                } else {
                    const int count = Pa_GetDeviceCount();
                    for (PaDeviceIndex i = 0; i < count && index == paNoDevice; ++i) {
                        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
                        if (info && Channels(info, direction) > 0 && IdOf(i, info) == id) index = i;
                    }
                }
                const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
                if (!info || Channels(info, direction) <= 0) return Found{};
                return Found{index, IdOf(index, info)};
            },
            Found{});
        NoteOpened(direction, id, found.index != paNoDevice);
        if (found.index == paNoDevice) return nullptr;
        return std::make_shared<PortAudioDevice>(shared_from_this(), direction, found.id, found.index);
    }

private:
    static constexpr const char* kServerPrefix = "PulseAudio/";

    // A stored device that is gone is looked for every few seconds until it
    // is back, for as long as the phone runs: its loss and its return are
    // logged once each, not at every look.
    void NoteOpened(SoundDirection direction, const std::string& id, bool opened) {
        const std::string key = (direction == SoundDirection::Playback ? "playback " : "capture ") + id;
        std::lock_guard guard(absentLock_);
        if (opened) {
            if (absent_.erase(key)) Log(1, "* openSoundDevice() - \"%s\" is available again\n", id.c_str());
        } else if (absent_.insert(key).second) {
            Log(1, "* openSoundDevice() - \"%s\" unavailable\n", id.c_str());
        }
    }

    // Names ALSA's argument syntax carries as they are.
    static bool UsableServerName(const std::string& name) {
        if (name.empty()) return false;
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
        return true;
    }

    // On the sound thread: ALSA's "pulse" device in PortAudio's list, the
    // way to the sound server.
    static PaDeviceIndex ServerGate(SoundDirection direction) {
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
        const PaDeviceIndex gate = OnSoundThread(
            "device", [self = shared_from_this(), direction] { return ServerGate(direction); }, paNoDevice);
        bool present = false;
        if (gate != paNoDevice && UsableServerName(name)) present = SoundServerHas(direction, name);
        NoteOpened(direction, id, present);
        if (!present) return nullptr;
        return std::make_shared<PortAudioDevice>(shared_from_this(), direction, id, gate, kServerDevicePrefix + name);
    }

    // On the sound thread. "host API/device name": stays the same across
    // restarts, unlike the index.
    static std::string IdOf(PaDeviceIndex index, const PaDeviceInfo* info) {
        (void)index;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        return std::string(api && api->name ? api->name : "?") + "/" + (info->name ? info->name : "");
    }

    std::shared_ptr<std::atomic<bool>> started_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex absentLock_;
    std::set<std::string> absent_;  // direction and id of each device found gone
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
