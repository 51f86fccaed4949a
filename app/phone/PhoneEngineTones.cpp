// The phone engine's sound side: the devices of calls and tones, the
// call-progress tones and the feature-code calls.
#include "app/core/IPhoneGui.h"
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
    // falls back as well.
    contentHandlerFactory_.SetCaptureOpener([open = machinery_.openDevice](const std::string& id) {
        return OpenOrDefault(open, platform::SoundDirection::Capture, id, "microphone");
    });
    contentHandlerFactory_.SetNewCallHook([this] { ReturnToStoredDevices(); });
    // Calls still work for signalling, but a user who hears nothing must
    // learn why from the window, not from the log.
    const bool sound = ChooseSoundDevices(true);
    // A device chosen in Preferences is taken by the running calls at once.
    for (int line = 0; line < kLineCount; ++line) {
        THolder<ICall> call = GetCall(line);
        if (IsUsable(call)) RenewCallDevices(call);
    }
    if (!sound) {
        if (IPhoneGui* gui = Gui()) gui->OnError(kPhoneErrNoSound);
    }
}

bool PhoneEngine::ChooseSoundDevices(bool always) {
    if (!machinery_.openDevice) return false;
    std::string captureId, playbackId, ringId;
    {
        std::lock_guard guard(lock_);
        captureId = captureId_;
        playbackId = playbackId_;
        ringId = ringId_;
    }
    auto playback = OpenOrDefault(machinery_.openDevice, platform::SoundDirection::Playback, playbackId, "playback");
    auto ring = OpenOrDefault(machinery_.openDevice, platform::SoundDirection::Playback, ringId, "ringing");
    const bool microphone =
        OpenOrDefault(machinery_.openDevice, platform::SoundDirection::Capture, captureId, "microphone") != nullptr;
    const bool sound = playback && microphone;
    const std::string playbackInUse = playback ? playback->Id() : std::string();
    const std::string ringInUse = ring ? ring->Id() : std::string();
    bool changed = always;
    {
        std::lock_guard guard(lock_);
        changed |= !tonesHaveDevices_ || playbackInUse != playbackInUse_ || ringInUse != ringInUse_;
        playbackInUse_ = playbackInUse;
        ringInUse_ = ringInUse;
        tonesHaveDevices_ = true;
    }
    if (changed && machinery_.setTonePlayerDevices) machinery_.setTonePlayerDevices(std::move(playback), std::move(ring));
    return sound;
}

void PhoneEngine::ReturnToStoredDevices() {
    bool standingIn;
    {
        std::lock_guard guard(lock_);
        standingIn = tonesHaveDevices_ && ((!playbackId_.empty() && playbackInUse_ != playbackId_) ||
                                           (!ringId_.empty() && ringInUse_ != ringId_));
    }
    if (!standingIn) return;
    std::string before;
    {
        std::lock_guard guard(lock_);
        before = playbackInUse_;
    }
    ChooseSoundDevices(false);
    {
        std::lock_guard guard(lock_);
        if (playbackInUse_ == before) return;
    }
    // A call held here plays nothing, so it moves to the device that came
    // back without a gap; a call that talks stays where it is until it ends.
    for (int line = 0; line < kLineCount; ++line) {
        THolder<ICall> call = GetCall(line);
        if (IsUsable(call) && call->GetState() == CallStateLocalHold) RenewCallDevices(call);
    }
}

void PhoneEngine::RenewCallDevices(const THolder<ICall>& call) {
    THolder<ISoundCapture> capture;
    THolder<ISoundPlayer> player;
    contentHandlerFactory_.MakeContentHandlers(capture, player);
    // The call keeps its mute and volumes across the change.
    const bool muted = call->IsMuted(), speakerMuted = call->IsSpeakerMuted();
    const int captureVolume = call->GetCaptureVolume(), playerVolume = call->GetPlayerVolume();
    call->SetCaptureDevice(capture);
    call->SetPlayerDevice(player);
    call->Mute(muted);
    call->MuteSpeaker(speakerMuted);
    call->SetCaptureVolume(captureVolume);
    call->SetPlayerVolume(playerVolume);
}

void PhoneEngine::soundDeviceLost(THolder<ICall> call) {
    const int line = FindSlot(call);
    if (line < 0) return;
    Log("* soundDeviceLost() - line %i\n", line);
    // Tones and the calls made from now on leave a device that is gone for
    // the default one (until it comes back), and so does this call, before
    // the window is told, by its text alone: the call goes on. The user
    // learns it once for each loss; only with no device at all does the
    // call go on without sound.
    const bool sound = ChooseSoundDevices(false);
    RenewCallDevices(call);
    if (IPhoneGui* gui = Gui()) gui->OnError(sound ? kPhoneErrSoundDeviceGone : kPhoneErrNoSound);
}

THolder<IFilePlayer> PhoneEngine::MakeTone(const char* file, int loops, bool ringDevice) {
    if (!machinery_.createTonePlayer) return THolder<IFilePlayer>();
    ReturnToStoredDevices();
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

void PhoneEngine::PlayLineTone(int line, const char* file, bool stopFirst, bool ringDevice) {
    THolder<ICall> call = GetCall(line);
    if (stopFirst) stopPlaying(line);
    THolder<IFilePlayer> player = MakeTone(file, -1, ringDevice);
    ReplaceTonePlayer(player);
    if (player.IsNull()) return;
    if (IsUsable(call))
        call->SetTonePlayer(player);
    else
        player->Play(0);
}

void PhoneEngine::playDialtone(int line) { PlayLineTone(line, "Dialtone.wav", false, false); }

void PhoneEngine::playAlerting(int line) { PlayLineTone(line, "Alerting.wav", true, false); }

void PhoneEngine::playRinging(int line) { PlayLineTone(line, "Ringing.wav", true, true); }

void PhoneEngine::playBusy() {
    stopPlaying(-1);
    THolder<IFilePlayer> player = MakeTone("Busy.wav", 3, false);
    ReplaceTonePlayer(player);
    if (!player.IsNull()) player->Play(0);
}

void PhoneEngine::stopPlaying(int line) {
    // -1, and any index that names no line, touches no call.
    THolder<ICall> call = GetCall(line);
    THolder<IFilePlayer> player;
    {
        std::lock_guard guard(lock_);
        if (!tonePlayer_.IsEmpty()) player = std::move(tonePlayer_);
    }
    if (!player.IsNull()) player->Stop();
    if (IsUsable(call)) call->SetTonePlayer(THolder<IFilePlayer>());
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
