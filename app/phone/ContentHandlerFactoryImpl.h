#pragma once
// Gives each new call its microphone capture on the configured capture
// device and its speaker on the process-wide playback device. A member of
// the phone engine: it starts with one reference of its own, so the holders
// the lines keep never delete it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/media/IContentHandlerFactory.h"
#include "platform/SoundDevice.h"

class ContentHandlerFactoryImpl final : public IContentHandlerFactory {
public:
    // Opens a capture device by id (empty: the default device); null when
    // there is none.
    using CaptureOpener = std::function<std::shared_ptr<platform::SoundDevice>(const std::string& id)>;

    ContentHandlerFactoryImpl();
    ~ContentHandlerFactoryImpl() override = default;

    bool IsValidImpl() const override { return true; }
    // Called by the line for each new call, on whatever thread makes it:
    // runs the new-call hook, then makes the handlers.
    void CreateContentHandlers(MTObjects::THolder<ISoundCapture>& capture, MTObjects::THolder<ISoundPlayer>& player,
                               CallInfo info) override;
    // The handlers on the devices as they are, for a call that has them already.
    void MakeContentHandlers(MTObjects::THolder<ISoundCapture>& capture, MTObjects::THolder<ISoundPlayer>& player);
    // One of them alone, for a call that lost only that device.
    void MakeCapture(MTObjects::THolder<ISoundCapture>& capture);
    void MakePlayer(MTObjects::THolder<ISoundPlayer>& player);

    void SetCaptureDevice(const std::string& id);
    std::string GetCaptureDevice() const;
    void SetCaptureOpener(CaptureOpener opener);
    // Run before each new call's handlers are made, on the thread that makes
    // the call; it must not wait for the sound system.
    void SetNewCallHook(std::function<void()> hook);
    // Run, on the thread that made it, when a call's speaker could not open
    // its device; it must not wait for the sound system either.
    void SetSpeakerRefusedHook(std::function<void()> hook);

private:
    mutable std::mutex lock_;
    std::string captureId_;
    CaptureOpener opener_;
    std::function<void()> newCallHook_;
    std::function<void()> speakerRefusedHook_;
};
