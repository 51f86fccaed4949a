// The phone engine's sound side: the devices of calls and tones, the
// call-progress tones and the feature-code calls.
#include "app/core/IPhoneGui.h"
#include "app/phone/PhoneEngine.h"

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

void PhoneEngine::initializeSound(const std::string& captureDevice, const std::string& playbackDevice,
                                  const std::string& ringDevice) {
    contentHandlerFactory_.SetCaptureDevice(captureDevice);
    if (!machinery_.openDevice) return;
    contentHandlerFactory_.SetCaptureOpener([open = machinery_.openDevice](const std::string& id) {
        return open(platform::SoundDirection::Capture, id);
    });
    auto playback = machinery_.openDevice(platform::SoundDirection::Playback, playbackDevice);
    auto ring = machinery_.openDevice(platform::SoundDirection::Playback, ringDevice);
    if (!playback) Log("* initializeSound() - no playback device \"%s\"\n", playbackDevice.c_str());
    if (!ring) Log("* initializeSound() - no ring device \"%s\"\n", ringDevice.c_str());
    if (machinery_.setTonePlayerDevices) machinery_.setTonePlayerDevices(std::move(playback), std::move(ring));
}

THolder<IFilePlayer> PhoneEngine::MakeTone(const char* file, int loops, bool ringDevice) {
    if (!machinery_.createTonePlayer) return THolder<IFilePlayer>();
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
