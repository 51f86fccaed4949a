// The softphone program. The process-wide objects are built here in a fixed
// order and destroyed in reverse: the crash handler, the application object,
// the settings, the window, the dispatcher (stopped and joined before the
// window goes) and the log last built, first gone; the lines logged before
// the log opens are kept from the first line of main.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>

#include "app/CrashReport.h"
#include "app/EarlyLogLines.h"
#include "app/EngineCodecCatalog.h"
#include "app/LogFile.h"
#include "app/PhoneSettings.h"
#include "app/core/AppHelpers.h"
#include "app/core/DispatcherCallbacks.h"
#include "app/core/EventDispatcher.h"
#include "app/core/IPhoneEngine.h"
#include "app/core/MainApp.h"
#include "app/core/SpeedDialList.h"
#include "app/phone/PhoneEngine.h"
#include "app/phone/PhonePresence.h"
#include "engine/sip/ResipExternalLogger.h"
#include "platform/PortAudioSoundDevice.h"
#include "platform/ProgramLauncher.h"
#include "platform/UserPaths.h"
#include "ui/main/MainDlg.h"
#include "ui/main/WindowDialogs.h"
#include "ui/services/TunnelServiceLink.h"
#include "ui/services/TunnelServiceControl.h"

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

// What the window's phone model asks of the presence lists.
class PresenceLink : public IPresenceLink {
public:
    void Notify() override { CPhonePresence::inst().Notify(); }
    std::string OwnerDisplayName(const std::string& callId) override {
        CPhonePresence& presence = CPhonePresence::inst();
        auto lock = presence.LockRecords();
        return presence.GetExtension(presence.GetCall(callId).ownerKey).displayName;
    }
};

bool HasEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt aborts the process when it cannot reach a display; say so in one line
// instead. A chosen platform (offscreen included) is taken as it is.
bool CanOpenWindow() { return HasEnv("QT_QPA_PLATFORM") || HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY"); }

}  // namespace

int main(int argc, char** argv) {
    // Lines logged while the program's objects are built, before the
    // settings name the log, are kept for it from here on.
    EarlyLogLines earlyLines;
    if (!CanOpenWindow()) {
        // Ending a running instance needs no window of its own.
        if (argc > 1 && std::string(argv[1]) == "shutdown") {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            std::fprintf(stderr,
                         "TevraVoIPClient: no display to open the window on (set DISPLAY or WAYLAND_DISPLAY, "
                         "or QT_QPA_PLATFORM=offscreen)\n");
            return 2;
        }
    }
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName("TevraVoIPClient");
    // The window hides to the tray and message boxes come and go; only Exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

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
    PresenceLink presenceLink;
    // Start at log-in, as the preferences switch it.
    platform::XdgAutostart autostart = ProgramAutostart();
    // The local tunnel service, which a login through the tunnel configures
    // and restarts and the connection settings' Reconnect restarts: the
    // systemd user unit where systemd runs, else a pid-file service.
    std::unique_ptr<platform::IServiceControl> tunnelService = tunnelsvc::MakeServiceControl();
    tunnelsvc::Environment tunnelEnvironment(*tunnelService);
    tunnelEnvironment.busy = [](bool on) {
        if (on) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        else QGuiApplication::restoreOverrideCursor();
    };
    TunnelServiceLink tunnelLink(settings, tunnelEnvironment);
    // Every dialog of the window; the contact lists fill from the presence
    // lists' latest snapshot.
    WindowDialogs::Links dialogLinks;
    dialogLinks.tunnelService = tunnelService.get();
    dialogLinks.settings = &settings;
    dialogLinks.snapshot = [] { return CPhonePresence::inst().GetDisplaySnapshot(); };
    dialogLinks.collector = &CPhonePresence::inst();
    dialogLinks.speedDials = &SpeedDialList::inst();
    dialogLinks.sound = [] { return platform::PortAudioSoundSystem(); };
    dialogLinks.autostart = &autostart;
    WindowDialogs windowDialogs(std::move(dialogLinks));
    CMainDlg::Options windowOptions;
    windowOptions.dialogs = &windowDialogs;
    windowOptions.settings = &settings;
    windowOptions.engine = engine;
    windowOptions.collector = &CPhonePresence::inst();
    windowOptions.presence = &presenceLink;
    windowOptions.tunnel = &tunnelLink;
    // What other starts and the shutdown ask of the window shows on the
    // standard output, one line each, for scripts that drive the program.
    windowOptions.announce = [](const std::string& line) {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    };
    platform::ProgramLauncher launcher;
    windowOptions.launcher = &launcher;
    windowOptions.takePendingCallNumber = [&app] { return app.TakePendingCallNumber(); };
    windowOptions.startPorts = [&app, &settings](int& sipPort, int& firstRtp, int& lastRtp) {
        EngineStartParameters start = app.GetEngineStartParameters(settings);
        sipPort = start.localSipPort;
        firstRtp = start.firstRtpPort;
        lastRtp = start.lastRtpPort;
    };
    CMainDlg window(windowOptions);

    CEventDispatcher dispatcher;
    Registration<CEventDispatcher, SetEventDispatcher> dispatcherRegistration(&dispatcher);
    SetDispatcherHooks({[] { CPhonePresence::inst().RefreshLists(); },
                        [] { CPhonePresence::inst().Reset(); },
                        PhoneEngine::StopSteps()});

    CLogFile log;
    EngineLogLink engineLog(engine, &log);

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
    services.earlyLines = &earlyLines;
    services.setSipLogFolder = [](const std::string& folder) { ResipExternalLogger::Instance().SetLogFolder(folder); };
    return app.InitInstance(words, services);
}
