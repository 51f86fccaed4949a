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

// The phone engine the window drives. None is built into this program yet;
// the window runs without one until it is.
IPhoneEngine* CreatePhoneEngine() { return nullptr; }

}  // namespace

int main(int argc, char** argv) {
    crash::InstallFeedbackDump(platform::UserStateDir(), "Tevra VoIP Client");

    CMainApp app;
    Registration<CMainApp, SetMainApp> appRegistration(&app);

    EngineCodecCatalog codecCatalog;
    CPhoneSettings settings;
    settings.SetCodecCatalog(&codecCatalog);

    IPhoneEngine* engine = CreatePhoneEngine();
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
        engine->Initialize(start.localSipPort, start.firstRtpPort, start.lastRtpPort, start.stunServer.c_str(),
                           start.registrationTime, start.registrationRetryTime);
    };
    HeadlessWindow window(windowOptions);

    CEventDispatcher dispatcher;
    Registration<CEventDispatcher, SetEventDispatcher> dispatcherRegistration(&dispatcher);
    SetDispatcherHooks({{},
                        {},
                        {{"RTPEngine::Stop", [] { RTPEngine::Stop(); }},
                         {"Stack::Shutdown", [] { Stack::Shutdown(); }},
                         {"FilePlayerImpl::ShutdownAll", [] { FilePlayerImpl::ShutdownAll(); }}}});

    CLogFile log;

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
