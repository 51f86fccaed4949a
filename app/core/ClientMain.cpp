// The softphone program. The process-wide objects are built here in a fixed
// order and destroyed in reverse: the crash handler, the application object,
// the settings, the window, the dispatcher (stopped and joined before the
// window goes) and the log last built, first gone.
#include <cstdio>
#include <string>
#include <vector>

#include "app/CrashReport.h"
#include "app/EngineCodecCatalog.h"
#include "app/LogFile.h"
#include "app/PhoneSettings.h"
#include "app/core/AppHelpers.h"
#include "app/core/DispatcherCallbacks.h"
#include "app/core/EventDispatcher.h"
#include "app/core/HeadlessWindow.h"
#include "app/core/IPhoneEngine.h"
#include "app/core/MainApp.h"
#include "app/phone/PhoneEngine.h"
#include "app/phone/PhonePresence.h"
#include "engine/media/FilePlayerImpl.h"
#include "engine/media/RTPEngine.h"
#include "engine/sip/ResipExternalLogger.h"
#include "engine/sip/Stack.h"
#include "platform/UserPaths.h"

namespace {

// Keeps a process-wide accessor pointing at an object for its lifetime.
template <class T, void (*Set)(T*)>
class Registration {
public:
    explicit Registration(T* object) { Set(object); }
    ~Registration() { Set(nullptr); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
};

// Points the engine's presence and settings dumps at the log file while it
// lives; the engine itself outlives main.
class EngineLogLink {
public:
    EngineLogLink(PhoneEngine* engine, CLogFile* log) : engine_(engine) {
        if (engine_) engine_->SetLogFile(log);
    }
    ~EngineLogLink() {
        if (engine_) engine_->SetLogFile(nullptr);
    }
    EngineLogLink(const EngineLogLink&) = delete;
    EngineLogLink& operator=(const EngineLogLink&) = delete;

private:
    PhoneEngine* engine_;
};

}  // namespace

int main(int argc, char** argv) {
    crash::InstallFeedbackDump(platform::UserStateDir(), "Tevra VoIP Client");

    CMainApp app;
    Registration<CMainApp, SetMainApp> appRegistration(&app);

    EngineCodecCatalog codecCatalog;
    CPhoneSettings settings;
    settings.SetCodecCatalog(&codecCatalog);

    // The process's phone engine: made here, never deleted (lines and calls
    // keep it as their listener until the process ends).
    PhoneEngine* engine = PhoneEngine::inst();
    // The contact lists follow the phone mode and column count chosen in the
    // settings; both are read when a rebuild starts.
    CPhonePresence::inst().SetSettingsSource(
        [&settings] { return PresenceViewSettings{settings.SoftPhoneMode, settings.infoColumns}; });
    HeadlessWindow::Options windowOptions;
    windowOptions.settings = &settings;
    // Without a desktop window, what the window is asked is what the program shows.
    windowOptions.announce = [](const std::string& line) {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    };
    windowOptions.takePendingCallNumber = [&app] { return app.TakePendingCallNumber(); };
    windowOptions.onStart = [&app, &settings, engine] {
        if (!engine) return;
        EngineStartParameters start = app.GetEngineStartParameters(settings);
        if (!engine->Initialize(start.localSipPort, start.firstRtpPort, start.lastRtpPort, start.stunServer.c_str(),
                                start.registrationTime, start.registrationRetryTime))
            std::fprintf(stderr, "The phone engine did not start.\n");
        engine->initializeSound(settings.micDeviceGuid, settings.playDeviceGuid, settings.ringDeviceGuid);
        engine->setPresenceCollector(&CPhonePresence::inst());
        engine->setSuppressEarlySounds(settings.SuppressEarlySounds);
    };
    HeadlessWindow window(windowOptions);

    CEventDispatcher dispatcher;
    Registration<CEventDispatcher, SetEventDispatcher> dispatcherRegistration(&dispatcher);
    SetDispatcherHooks({[] { CPhonePresence::inst().RefreshLists(); },
                        [] { CPhonePresence::inst().Reset(); },
                        {{"RTPEngine::Stop", [] { RTPEngine::Stop(); }},
                         {"Stack::Shutdown", [] { Stack::Shutdown(); }},
                         {"FilePlayerImpl::ShutdownAll", [] { FilePlayerImpl::ShutdownAll(); }}}});

    CLogFile log;
    EngineLogLink engineLog(engine, &log);

    platform::XdgAutostart autostart = ProgramAutostart();

    // The words as the command line always split them: at single blanks.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += std::string(i > 1 ? " " : "") + argv[i];
    std::vector<std::string> words;
    SplitString(commandLine, words, " ");

    CMainApp::Services services;
    services.settings = &settings;
    services.log = &log;
    services.window = &window;
    services.autostart = &autostart;
    services.setSipLogFolder = [](const std::string& folder) { ResipExternalLogger::Instance().SetLogFolder(folder); };
    return app.InitInstance(words, services);
}
