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
    // Called by the line on whatever thread makes the call.
    void CreateContentHandlers(MTObjects::THolder<ISoundCapture>& capture, MTObjects::THolder<ISoundPlayer>& player,
                               CallInfo info) override;

    void SetCaptureDevice(const std::string& id);
    std::string GetCaptureDevice() const;
    void SetCaptureOpener(CaptureOpener opener);

private:
    mutable std::mutex lock_;
    std::string captureId_;
    CaptureOpener opener_;
};
