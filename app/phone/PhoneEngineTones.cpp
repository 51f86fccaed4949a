// The phone engine's sound side: the devices of calls and tones, the
// call-progress tones and the feature-code calls.
#include <algorithm>
#include <chrono>
#include <vector>

#include "app/core/IPhoneGui.h"
#include "app/core/PhoneErrors.h"
#include "app/phone/PhoneEngine.h"
#include "engine/sip/CallInfo.h"
#include "platform/Log.h"

using MTObjects::THolder;

class PhoneEngine::BackOfficeListener final : public ICallListener {
public:
    bool IsValidImpl() const override { return true; }
    void dialing(THolder<ICall>) override {}
    void ringing(THolder<ICall>) override {}
    void established(THolder<ICall>) override {}
    void hold(THolder<ICall>) override {}
    void held(THolder<ICall>) override {}
    void ended(THolder<ICall>) override {}
    void RequestFailed(THolder<ICall>, int, int, const char*) override {}
    void sendLevel(THolder<ICall>, int) override {}
    void receiveLevel(THolder<ICall>, int) override {}
    void dtmfReceived(THolder<ICall>, int, int, int) override {}
};

namespace {

using DeviceOpener =
    std::function<std::shared_ptr<platform::SoundDevice>(platform::SoundDirection, const std::string& id)>;

// The stored device, or the default device when the stored one is gone
// (unplugged, renamed, or stored on another machine), with a log line; null
// only when the default device is missing too.
std::shared_ptr<platform::SoundDevice> OpenOrDefault(const DeviceOpener& open, platform::SoundDirection direction,
                                                     const std::string& id, const char* role) {
    if (std::shared_ptr<platform::SoundDevice> device = open(direction, id)) return device;
    if (id.empty()) {
        platform::Log(1, "* initializeSound() - no %s device: there is no default device\n", role);
        return nullptr;
    }
    std::shared_ptr<platform::SoundDevice> fallback = open(direction, std::string());
    platform::Log(1, "* initializeSound() - %s device \"%s\" is gone; %s\n", role, id.c_str(),
                  fallback ? "the default device is used" : "there is no default device either");
    return fallback;
}

// How often a stored device that is gone is looked for, while one is.
constexpr std::chrono::milliseconds kProbePeriod{2000};
// How long the stop waits for device work under way.
constexpr std::chrono::milliseconds kStopWait{3000};

// A device in use gave way: the one in use now stands in for the stored one,
// or there is none.
bool GaveWay(const std::string& before, const std::string& now, const std::string& stored) {
    return before != now && (now.empty() || (!stored.empty() && now != stored));
}

// A call in these states plays nothing of the far party: its devices change
// without a gap anyone hears.
bool PlaysNothing(int state) {
    return state == CallStateIncoming || state == CallStateOutgoing || state == CallStateLocalHold ||
           state == CallStateHoldPending || state == CallStateUnholdPending;
}

}  // namespace

void PhoneEngine::initializeSound(const std::string& captureDevice, const std::string& playbackDevice,
                                  const std::string& ringDevice) {
    {
        std::lock_guard guard(lock_);
        captureId_ = captureDevice;
        playbackId_ = playbackDevice;
        ringId_ = ringDevice;
    }
    contentHandlerFactory_.SetCaptureDevice(captureDevice);
    if (!machinery_.openDevice) return;
    // Each call opens the microphone anew: a microphone that is gone by then
    // falls back as well, and from then on the calls open the default one
    // while the device thread looks for the stored one.
    contentHandlerFactory_.SetCaptureOpener([this, open = machinery_.openDevice](const std::string& id) {
        std::shared_ptr<platform::SoundDevice> device =
            OpenOrDefault(open, platform::SoundDirection::Capture, id, "microphone");
        if (!id.empty() && (!device || device->Id() != id)) PostDeviceJob([this] { LeaveGoneDevices(0); });
        return device;
    });
    // A speaker that cannot open its device: its device went since the
    // devices were chosen (a headset unplugged between calls).
    contentHandlerFactory_.SetSpeakerRefusedHook([this] { PostDeviceJob([this] { LeaveGoneDevices(0); }); });
    contentHandlerFactory_.SetNewCallHook([this] {
        {
            std::lock_guard guard(lock_);
            handlersEra_ = deviceEra_;
        }
        PostProbe();
    });
    // Calls still work for signalling, but a user who hears nothing must
    // learn why from the window, not from the log.
    const bool sound = ChooseSoundDevices(true).sound;
    {
        std::lock_guard guard(lock_);
        handlersEra_ = deviceEra_;
    }
    // A device chosen in Preferences is taken by the running calls at once.
    for (int line = 0; line < kLineCount; ++line) {
        THolder<ICall> call = GetCall(line);
        if (IsUsable(call)) RenewCallDevices(call);
    }
    if (!sound) {
        if (IPhoneGui* gui = Gui()) gui->OnError(kPhoneErrNoSound);
    }
}

PhoneEngine::DeviceChoice PhoneEngine::ChooseSoundDevices(bool always, uint64_t failedTone) {
    DeviceChoice choice;
    if (!machinery_.openDevice) return choice;
    bool tonesMoved = false;
    {
        std::lock_guard choosing(choosing_);
        std::string captureId, playbackId, ringId;
        {
            std::lock_guard guard(lock_);
            captureId = captureId_;
            playbackId = playbackId_;
            ringId = ringId_;
        }
        auto playback =
            OpenOrDefault(machinery_.openDevice, platform::SoundDirection::Playback, playbackId, "playback");
        auto ring = OpenOrDefault(machinery_.openDevice, platform::SoundDirection::Playback, ringId, "ringing");
        auto capture = OpenOrDefault(machinery_.openDevice, platform::SoundDirection::Capture, captureId, "microphone");
        choice.sound = playback && capture;
        const std::string playbackInUse = playback ? playback->Id() : std::string();
        const std::string ringInUse = ring ? ring->Id() : std::string();
        const std::string captureInUse = capture ? capture->Id() : std::string();
        bool changed = always;
        bool standingIn = false;
        {
            std::lock_guard guard(lock_);
            const bool moved =
                playbackInUse != playbackInUse_ || ringInUse != ringInUse_ || captureInUse != captureInUse_;
            choice.microphoneMoved = tonesHaveDevices_ && captureInUse != captureInUse_;
            choice.wentAway = tonesHaveDevices_ && (GaveWay(playbackInUse_, playbackInUse, playbackId) ||
                                                    GaveWay(ringInUse_, ringInUse, ringId) ||
                                                    GaveWay(captureInUse_, captureInUse, captureId));
            changed |= !tonesHaveDevices_ || playbackInUse != playbackInUse_ || ringInUse != ringInUse_;
            if (moved || !tonesHaveDevices_) ++deviceEra_;
            playbackInUse_ = playbackInUse;
            ringInUse_ = ringInUse;
            captureInUse_ = captureInUse;
            tonesHaveDevices_ = true;
            standingIn = StandingIn();
        }
        // Calls made from now on open the stored microphone only while it is
        // there; while it is gone they open the default one at once.
        contentHandlerFactory_.SetCaptureDevice(!captureId.empty() && captureInUse == captureId ? captureId
                                                                                                : std::string());
        if (changed && machinery_.setTonePlayerDevices) {
            machinery_.setTonePlayerDevices(std::move(playback), std::move(ring));
            tonesMoved = true;
        }
        if (standingIn && !devicesStopped_.load())
            deviceThread_.SetTick(kProbePeriod, [this] { ReturnToStoredDevices(); });
        else
            deviceThread_.SetTick(kProbePeriod, nullptr);
    }
    // The ring of a call that rings on, say, goes on on the devices chosen now.
    if (tonesMoved) PlayToneAgain(failedTone);
    return choice;
}

// Called with lock_ held.
bool PhoneEngine::StandingIn() const {
    return tonesHaveDevices_ && ((!playbackId_.empty() && playbackInUse_ != playbackId_) ||
                                 (!ringId_.empty() && ringInUse_ != ringId_) ||
                                 (!captureId_.empty() && captureInUse_ != captureId_));
}

bool PhoneEngine::PostDeviceJob(std::function<void()> job) {
    if (devicesStopped_.load()) return false;
    if (deviceThread_.Post(std::move(job))) return true;
    Log("* soundDevices() - the device thread takes no more work\n");
    return false;
}

void PhoneEngine::PostProbe() {
    {
        std::lock_guard guard(lock_);
        if (!StandingIn()) return;
    }
    // One look at a time: a sound server that does not answer holds the
    // device thread, and the calls made meanwhile must not queue up behind it.
    if (probeQueued_.exchange(true)) return;
    if (!PostDeviceJob([this] { ReturnToStoredDevices(); })) probeQueued_.store(false);
}

void PhoneEngine::StopDeviceWork() {
    devicesStopped_.store(true);
    deviceThread_.SetTick(kProbePeriod, nullptr);
    // What a job would reach (the machinery's devices, the calls) goes once
    // the engine has stopped.
    if (!deviceThread_.Run([] {}, kStopWait)) Log("* Stop() - the device thread is still busy\n");
}

void PhoneEngine::ReturnToStoredDevices() {
    probeQueued_.store(false);
    if (devicesStopped_.load()) return;
    struct Gone {
        platform::SoundDirection direction;
        std::string id;
    };
    std::vector<Gone> gone;
    {
        std::lock_guard guard(lock_);
        if (!StandingIn()) return;
        if (!playbackId_.empty() && playbackInUse_ != playbackId_)
            gone.push_back({platform::SoundDirection::Playback, playbackId_});
        if (!ringId_.empty() && ringInUse_ != ringId_ && ringId_ != playbackId_)
            gone.push_back({platform::SoundDirection::Playback, ringId_});
        if (!captureId_.empty() && captureInUse_ != captureId_)
            gone.push_back({platform::SoundDirection::Capture, captureId_});
    }
    // Only what is gone is looked for, and quietly: the devices are chosen
    // again (with their log lines) once one of them is back.
    const bool back = std::any_of(gone.begin(), gone.end(), [&](const Gone& device) {
        return machinery_.openDevice(device.direction, device.id) != nullptr;
    });
    if (!back) return;
    ChooseSoundDevices(false);
    RenewStaleCalls(THolder<ICall>());
}

void PhoneEngine::RenewStaleCalls(const THolder<ICall>& resumed) {
    for (int line = 0; line < kLineCount; ++line) {
        THolder<ICall> call;
        bool stale;
        {
            std::lock_guard guard(lock_);
            call = calls_[static_cast<size_t>(line)];
            stale = callEra_[static_cast<size_t>(line)] != deviceEra_;
        }
        if (!IsUsable(call) || !stale) continue;
        if (PlaysNothing(call->GetState()) || call.Get() == resumed.Get()) RenewCallDevices(call);
    }
}

void PhoneEngine::RenewCallDevices(const THolder<ICall>& call, bool capture, bool player) {
    uint64_t era;
    {
        std::lock_guard guard(lock_);
        era = deviceEra_;
    }
    // The call keeps its mute and volumes across the change.
    if (capture) {
        THolder<ISoundCapture> device;
        contentHandlerFactory_.MakeCapture(device);
        const bool muted = call->IsMuted();
        const int volume = call->GetCaptureVolume();
        call->SetCaptureDevice(device);
        call->Mute(muted);
        call->SetCaptureVolume(volume);
    }
    if (player) {
        THolder<ISoundPlayer> device;
        contentHandlerFactory_.MakePlayer(device);
        const bool muted = call->IsSpeakerMuted();
        const int volume = call->GetPlayerVolume();
        call->SetPlayerDevice(device);
        call->MuteSpeaker(muted);
        call->SetPlayerVolume(volume);
    }
    if (!capture || !player) return;
    std::lock_guard guard(lock_);
    for (int line = 0; line < kLineCount; ++line)
        if (calls_[static_cast<size_t>(line)].Get() == call.Get()) callEra_[static_cast<size_t>(line)] = era;
}

void PhoneEngine::soundDeviceLost(THolder<ICall> call) {
    const int line = FindSlot(call);
    if (line < 0) return;
    Log("* soundDeviceLost() - line %i\n", line);
    // Opening devices may wait for the sound server: the stack thread,
    // which told us, goes on answering meanwhile.
    PostDeviceJob([this, call] { TakeOverLostDevice(call); });
}

void PhoneEngine::TakeOverLostDevice(const THolder<ICall>& call) {
    // Tones and the calls made from now on leave a device that is gone for
    // the default one (until it comes back), and so does this call, before
    // the window is told, by its text alone: the call goes on. The user
    // learns it once for each loss; only with no device at all does the
    // call go on without sound.
    const DeviceChoice choice = ChooseSoundDevices(false);
    const bool microphoneMoved = choice.microphoneMoved;
    const bool sound = choice.sound;
    // Only what went is replaced: a call that lost its speaker goes on
    // sending its microphone without a break. Which one went, the call's
    // devices tell; a call that cannot say gets both anew.
    THolder<ISoundCapture> capture = call->GetCaptureDevice();
    THolder<ISoundPlayer> player = call->GetPlayerDevice();
    const bool captureLost = (!capture.IsEmpty() && capture->DeviceLost()) || microphoneMoved;
    const bool playerLost = !player.IsEmpty() && player->DeviceLost();
    if (captureLost || playerLost)
        RenewCallDevices(call, captureLost, playerLost);
    else
        RenewCallDevices(call);
    // Held calls on the device that went move now too.
    RenewStaleCalls(THolder<ICall>());
    if (IPhoneGui* gui = Gui()) gui->OnError(sound ? kPhoneErrSoundDeviceGone : kPhoneErrNoSound);
}

THolder<IFilePlayer> PhoneEngine::MakeTone(const char* file, int loops, bool ringDevice) {
    if (!machinery_.createTonePlayer) return THolder<IFilePlayer>();
    PostProbe();
    const std::string folder = machinery_.toneFolder ? machinery_.toneFolder() : std::string();
    const std::string path = folder.empty() ? std::string(file) : folder + "/" + file;
    return machinery_.createTonePlayer(path, loops, 0, ringDevice);
}

void PhoneEngine::ReplaceTonePlayer(THolder<IFilePlayer> player) {
    THolder<IFilePlayer> previous;
    std::lock_guard guard(lock_);
    previous = std::move(tonePlayer_);
    tonePlayer_ = std::move(player);
}

void PhoneEngine::LeaveGoneDevices(uint64_t failedTone) {
    const DeviceChoice choice = ChooseSoundDevices(false, failedTone);
    // A call that rings, or is being dialled, or is held, moves to the
    // devices chosen now (the default one, or the stored one back by now)
    // before it talks.
    RenewStaleCalls(THolder<ICall>());
    if (!choice.wentAway) return;
    if (IPhoneGui* gui = Gui()) gui->OnError(choice.sound ? kPhoneErrSoundDeviceGone : kPhoneErrNoSound);
}

void PhoneEngine::TellMissingSound(const THolder<ICall>& call) {
    if (!machinery_.openDevice) return;
    const int line = FindSlot(call);
    if (line < 0 || call->GetState() != CallStateConnected) return;
    {
        std::lock_guard guard(lock_);
        if (soundToldFor_[static_cast<size_t>(line)] == call.Get()) return;
    }
    bool noSpeaker = call->GetPlayerDevice().IsEmpty();
    bool noMicrophone = call->GetCaptureDevice().IsEmpty();
    if (!noSpeaker && !noMicrophone) return;
    // A device may have come since the call's were made: the call takes it
    // for what it lacks, which plays nothing, so nothing is cut.
    RenewCallDevices(call, noMicrophone, noSpeaker);
    noSpeaker = call->GetPlayerDevice().IsEmpty();
    noMicrophone = call->GetCaptureDevice().IsEmpty();
    if (!noSpeaker && !noMicrophone) return;
    {
        std::lock_guard guard(lock_);
        if (calls_[static_cast<size_t>(line)].Get() != call.Get()) return;
        soundToldFor_[static_cast<size_t>(line)] = call.Get();
    }
    const char* missing = !noSpeaker ? "no microphone" : noMicrophone ? "no speaker and no microphone" : "no speaker";
    Log("* established() - line %i has %s\n", line, missing);
    if (IPhoneGui* gui = Gui()) gui->OnError(kPhoneErrNoSound);
}

void PhoneEngine::StartTone(ToneOrder order, const THolder<ICall>& call) {
    order.serial = ++toneSerial_;
    const uint64_t serial = order.serial;
    THolder<IFilePlayer> player = MakeTone(order.file, order.loops, order.ringDevice);
    ReplaceTonePlayer(player);
    tone_ = order;
    if (player.IsNull()) return;
    if (IsUsable(call))
        call->SetTonePlayer(player);
    else
        player->Play(0);
    // A player that cannot open its device: the device went since it was
    // chosen, or the tone's file is unreadable; the device thread tells.
    if (player.IsEmpty()) PostDeviceJob([this, serial] { LeaveGoneDevices(serial); });
}

void PhoneEngine::StopTone(int line) {
    // -1, and any index that names no line, touches no call.
    THolder<ICall> call = GetCall(line);
    THolder<IFilePlayer> player;
    {
        std::lock_guard guard(lock_);
        if (!tonePlayer_.IsEmpty()) player = std::move(tonePlayer_);
    }
    tone_ = ToneOrder();
    if (!player.IsNull()) player->Stop();
    if (IsUsable(call)) call->SetTonePlayer(THolder<IFilePlayer>());
}

void PhoneEngine::PlayToneAgain(uint64_t failedTone) {
    std::lock_guard tones(toneOps_);
    if (!tone_.file) return;
    // A tone that ends by itself (busy) is not started over, unless it
    // never started.
    if (tone_.loops != -1 && tone_.serial != failedTone) return;
    // The call it was given to is still the line's: else its tone went with it.
    THolder<ICall> call;
    if (tone_.call) {
        call = GetCall(tone_.line);
        if (call.Get() != tone_.call || !IsUsable(call)) return;
    }
    StartTone(tone_, call);
}

void PhoneEngine::PlayLineTone(int line, const char* file, bool stopFirst, bool ringDevice) {
    std::lock_guard tones(toneOps_);
    THolder<ICall> call = GetCall(line);
    if (stopFirst) StopTone(line);
    const bool toCall = IsUsable(call);
    StartTone(ToneOrder{file, -1, ringDevice, toCall ? line : -1, toCall ? call.Get() : nullptr, 0},
              toCall ? call : THolder<ICall>());
}

void PhoneEngine::playDialtone(int line) { PlayLineTone(line, "Dialtone.wav", false, false); }

void PhoneEngine::playAlerting(int line) { PlayLineTone(line, "Alerting.wav", true, false); }

void PhoneEngine::playRinging(int line) { PlayLineTone(line, "Ringing.wav", true, true); }

void PhoneEngine::playBusy() {
    std::lock_guard tones(toneOps_);
    StopTone(-1);
    StartTone(ToneOrder{"Busy.wav", 3, false, -1, nullptr, 0}, THolder<ICall>());
}

void PhoneEngine::stopPlaying(int line) {
    std::lock_guard tones(toneOps_);
    StopTone(line);
}

void PhoneEngine::makeBackOfficeCall(const char* destination) {
    const char* target = destination ? destination : "";
    THolder<ILine> line = GetLine();
    if (line.IsEmpty()) {
        Log("* makeBackOfficeCall() - no line for %s\n", target);
        return;
    }
    THolder<ICall> call = line->MakeCall(target, THolder<ICallListener>(new BackOfficeListener));
    THolder<ICall> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::move(backOfficeCall_);
        backOfficeCall_ = std::move(call);
    }
    Log("* makeBackOfficeCall() - to %s\n", target);
}
