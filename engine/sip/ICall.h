#pragma once
// The face of a call that the phone engine and the window use.
#include "engine/media/ISoundCapture.h"
#include "engine/media/ISoundPlayer.h"
#include "engine/mtobjects/ICallListener.h"
#include "engine/mtobjects/THolder.h"
#include "engine/sip/CallInfo.h"

class ILine;
class IAudioTap;
class IFilePlayer;

// The operations that answer whether they did anything are [[nodiscard]]: a
// refused hold or transfer must reach the user or the log, not vanish.
class ICall : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void Mute(bool on) = 0;
    virtual void MuteSpeaker(bool on) = 0;
    virtual bool IsMuted() = 0;
    virtual bool IsSpeakerMuted() = 0;
    [[nodiscard]] virtual bool Accept() = 0;
    [[nodiscard]] virtual bool Hangup() = 0;
    [[nodiscard]] virtual bool Divert(const char* target) = 0;
    [[nodiscard]] virtual bool Hold() = 0;
    [[nodiscard]] virtual bool Unhold() = 0;
    virtual void Record(bool on) = 0;
    virtual void SetAudioTap(MTObjects::THolder<IAudioTap> tap) = 0;
    virtual MTObjects::THolder<IAudioTap> GetAudioTap() = 0;
    virtual bool Reserved() = 0;
    [[nodiscard]] virtual bool BlindTransfer(const char* target) = 0;
    [[nodiscard]] virtual bool AttendedTransfer(MTObjects::THolder<ICall> other) = 0;
    [[nodiscard]] virtual bool SendDTMF(int event, int durationMs, int methods) = 0;
    virtual int GetState() = 0;
    virtual void SetState(int state) = 0;
    virtual CallInfo GetCallInfo() = 0;
    virtual MTObjects::THolder<ILine> GetLine() = 0;
    virtual bool IsHangupRequested() = 0;
    virtual MTObjects::THolder<ICallListener> GetCallListener() = 0;
    virtual void SetCallListener(MTObjects::THolder<ICallListener> listener) = 0;
    virtual int GetCaptureVolume() = 0;
    virtual int GetPlayerVolume() = 0;
    virtual void SetCaptureVolume(int volume) = 0;
    virtual void SetPlayerVolume(int volume) = 0;
    virtual void SetPlayerDevice(MTObjects::THolder<ISoundPlayer> player) = 0;
    virtual void SetCaptureDevice(MTObjects::THolder<ISoundCapture> capture) = 0;
    // The devices the call uses now; empty for a call without media of its own.
    virtual MTObjects::THolder<ISoundPlayer> GetPlayerDevice() { return {}; }
    virtual MTObjects::THolder<ISoundCapture> GetCaptureDevice() { return {}; }
    virtual void SetTonePlayer(MTObjects::THolder<IFilePlayer> player) = 0;
    // Offers the running call's media once more (same media, a new SDP
    // version), so every hop on the media path sets it up afresh. False when
    // the call is not established or has no media of its own.
    [[nodiscard]] virtual bool RefreshMedia() { return false; }

protected:
    ~ICall() override = default;
};
