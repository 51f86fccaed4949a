/*
 * Runs the new-call hook for each call, then builds its capture and its player. The capture uses
 * the configured device through the opener; the player is made with no device given. The device
 * id, the opener and both hooks are set under one mutex and copied out before use, so none of the
 * callbacks runs with the lock held.
 */
#include "app/phone/ContentHandlerFactoryImpl.h"

#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "engine/sip/CallInfo.h"

// Takes its own reference at construction, so the references the holders release never bring the
// count to zero.
ContentHandlerFactoryImpl::ContentHandlerFactoryImpl() { AddRef(); }

void ContentHandlerFactoryImpl::SetCaptureDevice(const std::string& id) {
    std::lock_guard guard(lock_);
    captureId_ = id;
}

std::string ContentHandlerFactoryImpl::GetCaptureDevice() const {
    std::lock_guard guard(lock_);
    return captureId_;
}

void ContentHandlerFactoryImpl::SetCaptureOpener(CaptureOpener opener) {
    std::lock_guard guard(lock_);
    opener_ = std::move(opener);
}

void ContentHandlerFactoryImpl::SetNewCallHook(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    newCallHook_ = std::move(hook);
}

void ContentHandlerFactoryImpl::SetSpeakerRefusedHook(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    speakerRefusedHook_ = std::move(hook);
}

void ContentHandlerFactoryImpl::CreateContentHandlers(MTObjects::THolder<ISoundCapture>& capture,
                                                      MTObjects::THolder<ISoundPlayer>& player, CallInfo) {
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        // Copied and then called outside the lock: the mutex is not recursive, so a hook that
        // called one of the setters would otherwise deadlock.
        hook = newCallHook_;
    }
    if (hook) hook();
    MakeContentHandlers(capture, player);
}

void ContentHandlerFactoryImpl::MakeContentHandlers(MTObjects::THolder<ISoundCapture>& capture,
                                                    MTObjects::THolder<ISoundPlayer>& player) {
    MakeCapture(capture);
    MakePlayer(player);
}

void ContentHandlerFactoryImpl::MakeCapture(MTObjects::THolder<ISoundCapture>& capture) {
    std::string id;
    CaptureOpener opener;
    {
        std::lock_guard guard(lock_);
        id = captureId_;
        opener = opener_;
    }
    // A missing or refused microphone leaves the call without one; the call
    // then sends silence.
    if (opener) {
        // The id is passed on as it was set; an empty id asks the opener for the default device.
        if (std::shared_ptr<platform::SoundDevice> device = opener(id)) {
            MTObjects::THolder<ISoundCapture> made = ISoundCaptureImpl::Create(std::move(device));
            // On failure the holder keeps whatever it already held, so the call goes on as it was.
            if (!made.IsEmpty()) capture = made;
        }
    }
}

void ContentHandlerFactoryImpl::MakePlayer(MTObjects::THolder<ISoundPlayer>& player) {
    // The holder is overwritten even when creation fails, so a failed player leaves it empty
    // before the hook runs.
    player = ISoundPlayerImpl::Create();
    if (!player.IsEmpty()) return;
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        hook = speakerRefusedHook_;
    }
    if (hook) hook();
}
