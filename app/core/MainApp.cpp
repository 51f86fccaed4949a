#include "app/core/MainApp.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>
#include <utility>

#include "app/CrashReport.h"
#include "app/EarlyLogLines.h"
#include "app/LogFile.h"
#include "app/PhoneSettings.h"
#include "app/core/AppHelpers.h"
#include "app/core/CommandLine.h"
#include "app/core/IWindowServices.h"
#include "app/core/InstanceRequest.h"
#include "app/core/InstanceServer.h"
#include "platform/Autostart.h"
#include "platform/InstanceLock.h"
#include "platform/Log.h"
#include "platform/ProgramPaths.h"
#include "platform/UserPaths.h"

namespace {

constexpr const char* kAppName = "Tevra VoIP Client";
constexpr const char* kLogName = "VoipClient.Log";
constexpr int kRequestTimeoutMs = 5000;
// A second start may come while the first is still setting up its socket.
constexpr int kConnectAttempts = 20;
constexpr auto kConnectPause = std::chrono::milliseconds(100);

std::atomic<CMainApp*> g_app{nullptr};

bool SendWithRetry(const std::string& socketPath, const InstanceRequest& request) {
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (SendInstanceRequest(socketPath, FormatInstanceRequest(request), kRequestTimeoutMs)) return true;
        std::this_thread::sleep_for(kConnectPause);
    }
    return false;
}

// Waits, within the bound, until no instance holds the lock any more.
bool WaitUntilEnded(const std::string& lockPath, int waitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (platform::InstanceLock::IsHeldElsewhere(lockPath)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

CMainApp* GetMainApp() { return g_app.load(); }
void SetMainApp(CMainApp* app) { g_app.store(app); }

std::string InstanceLockPath(const std::string& runtimeDir) { return runtimeDir + "/instance.lock"; }
std::string InstanceSocketPath(const std::string& runtimeDir) { return runtimeDir + "/instance.sock"; }

CMainApp::CMainApp() = default;
CMainApp::~CMainApp() = default;

std::string CMainApp::GetPendingCallNumber() const {
    std::lock_guard guard(pendingLock_);
    return pendingCallNumber_;
}

void CMainApp::SetPendingCallNumber(const std::string& number) {
    std::lock_guard guard(pendingLock_);
    pendingCallNumber_ = number;
}

std::string CMainApp::TakePendingCallNumber() {
    std::lock_guard guard(pendingLock_);
    return std::exchange(pendingCallNumber_, std::string());
}

EngineStartParameters CMainApp::GetEngineStartParameters(const CPhoneSettings& settings) const {
    ConnectionProfile profile = settings.GetActiveProfile();
    EngineStartParameters parameters;
    parameters.localSipPort = multiInstance ? multiInstanceSipPort : profile.SIPPortLocal;
    parameters.firstRtpPort = multiInstance ? multiInstanceRtpFirstPort : profile.RTPPortFirst;
    parameters.lastRtpPort = multiInstance ? multiInstanceRtpLastPort : profile.RTPPortLast;
    parameters.stunServer = profile.STUNServer;
    parameters.registrationTime = settings.registrationTime;
    parameters.registrationRetryTime = settings.registrationRetryTime;
    return parameters;
}

int CMainApp::InitInstance(const std::vector<std::string>& words, const Services& services) {
    CPhoneSettings& settings = *services.settings;
    CLogFile& log = *services.log;
    // The program keeps what was logged from its first line on; a start
    // without one (tests) keeps it from here.
    std::unique_ptr<EarlyLogLines> ownEarly;
    if (!services.earlyLines) ownEarly = std::make_unique<EarlyLogLines>();
    EarlyLogLines& early = services.earlyLines ? *services.earlyLines : *ownEarly;
    SetThreadName(-1, "MainThread");
    multiInstanceSipPort = multiInstanceRtpFirstPort = multiInstanceRtpLastPort = 0;
    multiInstance = false;

    settings.Load();
    if (settings.minidump) crashDumper_ = std::make_unique<CCrashDumper>(kAppName);
    settings.startMaximized = false;

    // Which instance runs is known before any log is touched, so a second
    // start never empties the running instance's log.
    std::string runtimeDir = services.runtimeDir.empty() ? platform::UserRuntimeDir() : services.runtimeDir;
    bool haveRuntimeDir = platform::EnsureOwnedPrivateFolder(runtimeDir);
    std::string lockPath = InstanceLockPath(runtimeDir);
    std::string socketPath = InstanceSocketPath(runtimeDir);
    bool otherRunning = haveRuntimeDir && platform::InstanceLock::IsHeldElsewhere(lockPath);

    CommandLinePlan plan = PlanCommandLine(words, otherRunning);
    if (plan.action == CommandLinePlan::Action::HandOverCall) {
        if (SendWithRetry(socketPath, {InstanceRequest::Kind::Call, plan.handOverNumber})) return 0;
        // The running instance went away meanwhile: this start dials the number itself.
        plan = PlanCommandLine(words, false);
    }
    if (plan.action == CommandLinePlan::Action::Shutdown) {
        if (otherRunning && SendWithRetry(socketPath, {InstanceRequest::Kind::Shutdown, {}}))
            WaitUntilEnded(lockPath, services.shutdownWaitMs);
        return 0;
    }
    multiInstanceSipPort = plan.multiInstanceSipPort;
    multiInstanceRtpFirstPort = plan.multiInstanceRtpFirstPort;
    multiInstanceRtpLastPort = plan.multiInstanceRtpLastPort;
    multiInstance = plan.multiInstance;
    SetPendingCallNumber(plan.pendingCallNumber);
    settings.startMaximized = plan.startMaximized;

    platform::InstanceLock lock;
    InstanceServer server(*services.window);
    if (!multiInstance && haveRuntimeDir) {
        if (!lock.TryAcquire(lockPath) && platform::InstanceLock::IsHeldElsewhere(lockPath)) {
            // Another instance took the lock since we looked: a number for
            // this start goes to it rather than being lost.
            std::string number = TakePendingCallNumber();
            if (number.empty())
                SendWithRetry(socketPath, {InstanceRequest::Kind::Restore, {}});
            else
                SendWithRetry(socketPath, {InstanceRequest::Kind::Call, number});
            return 0;
        }
        if (lock.Held()) server.Start(socketPath);
    }

    // Instances started with "multiple" keep their logs apart from the ordinary one's.
    std::string logFolder = services.stateDir.empty() ? platform::UserStateDir() : services.stateDir;
    if (multiInstance) logFolder += "/instance-" + std::to_string(multiInstanceSipPort);
    platform::EnsurePrivateFolder(logFolder);
    log.SetPath(kLogName, logFolder);
    log.SetLevel(settings.LoggingLevel);
    log.Truncate();
    log.Write(1, "Tevra VoipClient Starting..\n");
    early.HandOver(log);
    if (!multiInstance && !lock.Held())
        log.Write(1, "No single-instance lock in %s: running without it\n", runtimeDir.c_str());
    if (services.setSipLogFolder) services.setSipLogFolder(logFolder);

    std::string programDir = platform::ExecutableDir();
    if (::chdir(programDir.c_str()) != 0) log.Write(1, "Cannot change to the program folder %s\n", programDir.c_str());

    if (settings.firstTime && services.autostart) {
        if (!services.autostart->SetEnabled(true)) log.Write(1, "Could not add the start-at-login entry\n");
        settings.SetFirstTime(false);
    }

    services.window->RunModal();

    server.Stop();
    lock.Release();
    log.Write(1, "Tevra VoipClient Exiting.\n");
    return 0;
}
