#pragma once
// The softphone's application object: turns the command line into one of
// three outcomes (a number handed to the instance already running, a
// shutdown request to it, or a run of its own with the window) and carries
// what the window code reads of the start: the "multiple" ports and the
// number to dial once registered.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCrashDumper;
class CLogFile;
class EarlyLogLines;
class CPhoneSettings;
class IWindowServices;
namespace platform {
class IAutostart;
}

// The ports and times the engine is started with.
struct EngineStartParameters {
    int localSipPort = 0;
    int firstRtpPort = 0;
    int lastRtpPort = 0;
    std::string stunServer;
    int registrationTime = 0;
    int registrationRetryTime = 0;
};

class CMainApp {
public:
    // What a run needs besides the command line; all outlive InitInstance.
    struct Services {
        CPhoneSettings* settings = nullptr;
        CLogFile* log = nullptr;
        IWindowServices* window = nullptr;
        platform::IAutostart* autostart = nullptr;
        // Where the lock and socket live; empty: platform::UserRuntimeDir().
        std::string runtimeDir;
        // Where the logs go; empty: platform::UserStateDir().
        std::string stateDir;
        // Points the SIP library's log at a folder. May be empty.
        std::function<void(const std::string& folder)> setSipLogFolder;
        // How long a "shutdown" waits for the running instance to end.
        int shutdownWaitMs = 15000;
        // What was logged before the start-up ran (the program's objects
        // being built); it reaches the log once that is open. May be null.
        EarlyLogLines* earlyLines = nullptr;
    };

    CMainApp();
    ~CMainApp();

    int32_t multiInstanceSipPort = 0;
    int32_t multiInstanceRtpFirstPort = 0;
    int32_t multiInstanceRtpLastPort = 0;
    bool multiInstance = false;

    // The start-up; returns the process's exit code once the window has closed
    // or the request to the running instance is done.
    int InitInstance(const std::vector<std::string>& words, const Services& services);

    // The number given after "call" that this instance dials itself once
    // registered. The window takes it from whichever thread reports the registration.
    std::string GetPendingCallNumber() const;
    void SetPendingCallNumber(const std::string& number);
    std::string TakePendingCallNumber();

    // The engine's start: the active profile's ports, or those of "multiple".
    EngineStartParameters GetEngineStartParameters(const CPhoneSettings& settings) const;

private:
    mutable std::mutex pendingLock_;
    std::string pendingCallNumber_;
    std::unique_ptr<CCrashDumper> crashDumper_;
};

// The process-wide application object; null outside main.
CMainApp* GetMainApp();
void SetMainApp(CMainApp* app);

// The files of the single-instance lock and socket in a runtime folder.
std::string InstanceLockPath(const std::string& runtimeDir);
std::string InstanceSocketPath(const std::string& runtimeDir);
// Those of an instance started with "multiple" on sipPort, which "shutdown" reaches.
std::string MultipleInstanceLockPath(const std::string& runtimeDir, int sipPort);
std::string MultipleInstanceSocketPath(const std::string& runtimeDir, int sipPort);

// The exit code of a start whose request was refused (by the running
// instance, or at once for a number it would refuse): nothing was done.
inline constexpr int kExitRefused = 1;
