#pragma once
// The parts of the process the phone engine starts and reaches: the call
// factory, the media and SIP machinery, the sound devices, the tone players,
// the dispatcher and the window. The product uses Default(); tests and the
// console driver replace single entries.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/media/IFilePlayer.h"
#include "engine/mtobjects/ICallListener.h"
#include "engine/mtobjects/IGlobals.h"
#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/THolder.h"
#include "platform/SoundDevice.h"

class ILine;
class IPhoneGui;

struct PhoneEngineMachinery {
    // Hands the settings provider and the default listeners to the call factory.
    std::function<void(MTObjects::THolder<IGlobals>, MTObjects::THolder<ILineListener>,
                       MTObjects::THolder<ICallListener>)>
        setUpFactory;
    // A new line with the factory's default listeners.
    std::function<MTObjects::THolder<ILine>()> createLine;
    // Start the RTP engine and the SIP stack; either may throw.
    std::function<void()> startMedia;
    std::function<void(bool sipLogging)> startStack;
    // A tone player (see FilePlayerImpl::Create); loops -1 is endless.
    std::function<MTObjects::THolder<IFilePlayer>(const std::string& path, int loops, int pauseMs, bool ringDevice)>
        createTonePlayer;
    // The folder holding the tone files.
    std::function<std::string()> toneFolder;
    // A sound device by id (empty: the default one); null when there is none.
    std::function<std::shared_ptr<platform::SoundDevice>(platform::SoundDirection, const std::string& id)> openDevice;
    // The devices of the tone players.
    std::function<void(std::shared_ptr<platform::SoundDevice> playback, std::shared_ptr<platform::SoundDevice> ring)>
        setTonePlayerDevices;
    std::function<void(unsigned ms)> sleep;
    std::function<bool(int event, uint32_t argument)> postDispatcherEvent;
    // The window's side of the engine interface, or null.
    std::function<IPhoneGui*()> findGui;
    // The level of the program's log (the SIP library logs too above 1);
    // when empty, the level of the engine's log file (SetLogFile), else 1.
    std::function<int()> logLevel;

    static PhoneEngineMachinery Default();
};
