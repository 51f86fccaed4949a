#include "app/core/MainApp.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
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

// Asks the instance at socketPath. Only silence is asked again (an instance
// still setting up its socket, or going away); a refusal is final.
InstanceAnswer SendWithRetry(const std::string& socketPath, const InstanceRequest& request) {
    InstanceAnswer answer = InstanceAnswer::NoAnswer;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        answer = SendInstanceRequest(socketPath, FormatInstanceRequest(request), kRequestTimeoutMs);
        if (answer != InstanceAnswer::NoAnswer) return answer;
        std::this_thread::sleep_for(kConnectPause);
    }
    return answer;
}

// A request that did not reach its end is said on the standard error, and
// the start ends with kExitRefused: scripts must not take it for done.
void SayNotDone(const char* what) { std::fprintf(stderr, "TevraVoIPClient: %s\n", what); }

// The hand-over of a number. A number the running instance would refuse
// (control characters, not UTF-8) is refused here, without asking it.
InstanceAnswer HandOverNumber(const std::string& socketPath, const std::string& number) {
    InstanceRequest request{InstanceRequest::Kind::Call, number};
    if (!ParseInstanceRequest(FormatInstanceRequest(request))) {
        SayNotDone("the number after \"call\" holds control characters or is not UTF-8 text: nothing was dialled");
        return InstanceAnswer::Refused;
    }
    InstanceAnswer answer = SendWithRetry(socketPath, request);
    if (answer == InstanceAnswer::Refused) SayNotDone("the running instance refused the number: nothing was dialled");
    return answer;
}

// Where an instance that runs: its lock and its socket.
struct RunningInstance {
    std::string lockPath;
    std::string socketPath;
};

// The ordinary instance and every one started with "multiple" that holds its lock.
std::vector<RunningInstance> RunningInstances(const std::string& runtimeDir) {
    std::vector<RunningInstance> found;
    if (platform::InstanceLock::IsHeldElsewhere(InstanceLockPath(runtimeDir)))
        found.push_back({InstanceLockPath(runtimeDir), InstanceSocketPath(runtimeDir)});
    std::error_code error;
    for (std::filesystem::directory_iterator it(runtimeDir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string prefix = "instance-", suffix = ".lock";
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        int32_t port = CommandLineNumber(name.substr(prefix.size()));
        if (port < 1 || MultipleInstanceLockPath(runtimeDir, port) != it->path().string()) continue;
        if (platform::InstanceLock::IsHeldElsewhere(it->path().string()))
            found.push_back({it->path().string(), MultipleInstanceSocketPath(runtimeDir, port)});
    }
    return found;
}

// Waits, within the bound, until none of them holds its lock any more.
bool WaitUntilEnded(const std::vector<RunningInstance>& instances, int waitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (const RunningInstance& instance : instances) {
        while (platform::InstanceLock::IsHeldElsewhere(instance.lockPath)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

// "shutdown" ends every instance of this user: the ordinary one and those
// started with "multiple".
int ShutDownRunningInstances(const std::string& runtimeDir, int waitMs) {
    std::vector<RunningInstance> instances = RunningInstances(runtimeDir);
    std::vector<RunningInstance> asked;
    bool refused = false;
    for (const RunningInstance& instance : instances) {
        InstanceAnswer answer = SendWithRetry(instance.socketPath, {InstanceRequest::Kind::Shutdown, {}});
        if (answer == InstanceAnswer::Refused) refused = true;
        if (answer == InstanceAnswer::Accepted) asked.push_back(instance);
    }
    WaitUntilEnded(asked, waitMs);
    if (!refused) return 0;
    SayNotDone("a running instance refused the shutdown");
    return kExitRefused;
}

}  // namespace

CMainApp* GetMainApp() { return g_app.load(); }
void SetMainApp(CMainApp* app) { g_app.store(app); }

std::string InstanceLockPath(const std::string& runtimeDir) { return runtimeDir + "/instance.lock"; }
std::string InstanceSocketPath(const std::string& runtimeDir) { return runtimeDir + "/instance.sock"; }
std::string MultipleInstanceLockPath(const std::string& runtimeDir, int sipPort) {
    return runtimeDir + "/instance-" + std::to_string(sipPort) + ".lock";
}
std::string MultipleInstanceSocketPath(const std::string& runtimeDir, int sipPort) {
    return runtimeDir + "/instance-" + std::to_string(sipPort) + ".sock";
}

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
        InstanceAnswer answer = HandOverNumber(socketPath, plan.handOverNumber);
        if (answer == InstanceAnswer::Accepted) return 0;
        if (answer == InstanceAnswer::Refused) return kExitRefused;
        // The running instance went away meanwhile: this start dials the number itself.
        plan = PlanCommandLine(words, false);
    }
    if (plan.action == CommandLinePlan::Action::Shutdown)
        return haveRuntimeDir ? ShutDownRunningInstances(runtimeDir, services.shutdownWaitMs) : 0;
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
            if (number.empty()) {
                SendWithRetry(socketPath, {InstanceRequest::Kind::Restore, {}});
                return 0;
            }
            return HandOverNumber(socketPath, number) == InstanceAnswer::Refused ? kExitRefused : 0;
        }
        if (lock.Held()) server.Start(socketPath);
    } else if (haveRuntimeDir) {
        // Reached only by "shutdown", on a socket of its own SIP port.
        server.ServeOnlyShutdown();
        if (lock.TryAcquire(MultipleInstanceLockPath(runtimeDir, multiInstanceSipPort)))
            server.Start(MultipleInstanceSocketPath(runtimeDir, multiInstanceSipPort));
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
    if (multiInstance && !lock.Held())
        log.Write(1, "No lock for SIP port %d in %s (another start with \"multiple\" holds it?): \"shutdown\" does "
                     "not reach this instance\n",
                  multiInstanceSipPort, runtimeDir.c_str());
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
