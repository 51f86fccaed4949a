/*
 * Builds the machinery the product runs with, one lambda per entry, each reaching a process-wide
 * part at the time it is called: the call factory's instance, the RTP engine, the SIP stack, the
 * file players, a PortAudio sound system, the dispatcher and the window instance. Callers may
 * replace single entries of the returned value.
 */
#include "app/phone/PhoneEngineMachinery.h"

#include "app/core/EventDispatcher.h"
#include "app/core/IWindowServices.h"
#include "engine/media/FilePlayerImpl.h"
#include "engine/media/RTPEngine.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/CallImpl.h"
#include "engine/sip/EngineHooks.h"
#include "engine/sip/ILine.h"
#include "engine/sip/Stack.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"
#include "platform/PortAudioSoundDevice.h"
#include "platform/ProgramPaths.h"

#include <stdexcept>

using MTObjects::THolder;

PhoneEngineMachinery PhoneEngineMachinery::Default() {
    PhoneEngineMachinery m;
    m.setUpFactory = [](THolder<IGlobals> globals, THolder<ILineListener> lines, THolder<ICallListener> calls) {
        THolder<IBizCallFactory> factory = IBizCallFactory::Instance();
        // With no factory instance the setup does nothing, and createLine below then returns an
        // empty line.
        if (factory.IsEmpty()) return;
        factory->SetGlobals(globals);
        factory->SetLineListener(lines);
        factory->SetCallListener(calls);
    };
    m.createLine = [] {
        THolder<IBizCallFactory> factory = IBizCallFactory::Instance();
        return factory.IsEmpty() ? THolder<ILine>() : factory->CreateLine(THolder<ILineListener>(), THolder<ICallListener>());
    };
    m.startMedia = [] {
        // A false start becomes an exception, which is what the header's "either may throw" relies
        // on.
        if (!RTPEngine::Start()) throw std::runtime_error("the RTP engine did not start");
    };
    m.startStack = [](bool sipLogging) {
        // The engine's own call object makes the lines' calls.
        if (!GetEngineHooks().createCall) CallImpl::InstallEngineHooks();
        Stack::Create(sipLogging);
    };
    m.createTonePlayer = [](const std::string& path, int loops, int pauseMs, bool ringDevice) {
        return FilePlayerImpl::Create(path, loops, pauseMs, ringDevice);
    };
    m.toneFolder = [] { return platform::ProgramDataDir(); };
    m.openDevice = [](platform::SoundDirection direction, const std::string& id) {
        // A function-local static: the sound system is made on the first open and shared by every
        // later one. Without a system, every open yields null.
        static std::shared_ptr<platform::SoundSystem> system = platform::PortAudioSoundSystem();
        return system ? system->OpenDevice(direction, id) : std::shared_ptr<platform::SoundDevice>();
    };
    m.setTonePlayerDevices = [](std::shared_ptr<platform::SoundDevice> playback,
                                std::shared_ptr<platform::SoundDevice> ring) {
        FilePlayerImpl::SetDevices(std::move(playback), std::move(ring));
    };
    m.sleep = [](unsigned ms) { platform::SleepMs(ms); };
    m.postDispatcherEvent = [](int event, uint32_t argument) { return PostDispatcherEvent(event, argument); };
    m.findGui = [] { return PhoneGuiInst(); };
    // No level of its own: the engine follows its log file's level.
    m.logLevel = nullptr;
    return m;
}
