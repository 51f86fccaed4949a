/*
 * Implements the engine's start-up and shutdown, login and logout, settings changes and the line
 * events arriving from the SIP stack. Initialize has to run first: it finds the window, hands the
 * global settings and the engine (as line and call listener) to the factory, starts media and the
 * stack, and installs a line with placeholder settings. A login is preRegisterPhone, which
 * replaces the line and writes its settings, followed by postRegisterPhone, which registers and
 * subscribes. Shared state is copied under lock_ and used after the lock is released. Most line
 * events first check IsCurrentLine, so events from a line the engine has replaced are dropped.
 */
#include "app/phone/PhoneEngine.h"

#include <cstdarg>
#include <exception>
#include <new>

#include "app/LogFile.h"
#include "app/core/CallItemWrap.h"
#include "app/core/IPhoneGui.h"
#include "app/core/PhoneErrors.h"
#include "app/phone/IPresenceCollector.h"
#include "engine/media/FilePlayerImpl.h"
#include "engine/media/RTPEngine.h"
#include "engine/mtobjects/PresenceInfo.h"
#include "engine/sip/Stack.h"
#include "platform/Log.h"

using MTObjects::THolder;

namespace {

// On success stunCheckResult restores the attempt count to kStunAttempts. Each later try costs one
// attempt, and the delay returned to the line switches between the retry and recheck values.
constexpr int kStunAttempts = 5;
constexpr int kStunRetrySeconds = 10;
constexpr int kStunRecheckSeconds = 30;
// At 100 ms per step, 50 steps wait up to 5 s for the tunnel and 30 steps wait up to 3 s for
// unregistration.
constexpr int kTunnelWaitSteps = 50;  // of 100 ms
constexpr int kStopWaitSteps = 30;    // of 100 ms

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

// The lambdas capture nothing, so the list can be built and run without an engine instance.
std::vector<DispatcherHooks::StopStep> PhoneEngine::StopSteps() {
    return {{"RTPEngine::Stop", [] { RTPEngine::Stop(); }},
            {"Stack::Shutdown", [] { Stack::Shutdown(); }},
            {"FilePlayerImpl::ShutdownAll", [] { FilePlayerImpl::ShutdownAll(); }}};
}

// Because of nothrow new this returns null if allocation fails. The static initializer runs only
// once, even when the first calls happen concurrently.
PhoneEngine* PhoneEngine::inst() {
    // First use is on the window's thread during start-up; the static makes
    // a later use from another thread safe as well.
    static PhoneEngine* engine = new (std::nothrow) PhoneEngine(PhoneEngineMachinery::Default());
    return engine;
}

PhoneEngine::PhoneEngine(PhoneEngineMachinery machinery) : machinery_(std::move(machinery)) {
    // The engine hands itself out as line and call listener; its own
    // reference keeps those holders from ever deleting it.
    MTObjects::MTReferencedTypeBase::AddRef();
    Log("* inst() - phone engine created\n");
}

PhoneEngine::~PhoneEngine() = default;

// The text is formatted once into a string and written at log level 1. The format attribute in the
// header lets the compiler check the arguments against the format.
void PhoneEngine::Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::string text = platform::VFormat(format, args);
    va_end(args);
    platform::LogText(1, text);
}

// Each getter copies its holder under lock_, so the caller owns its own reference and uses it
// without the lock.
THolder<ILine> PhoneEngine::GetLine() const {
    std::lock_guard guard(lock_);
    return line_;
}

// An index outside 0..kLineCount-1 returns an empty holder without taking the lock; for example,
// index 3 with kLineCount 3 gives an empty holder.
THolder<ICall> PhoneEngine::GetCall(int line) const {
    if (!IsLineIndex(line)) return THolder<ICall>();
    std::lock_guard guard(lock_);
    return calls_[static_cast<size_t>(line)];
}

THolder<IFilePlayer> PhoneEngine::GetTonePlayer() const {
    std::lock_guard guard(lock_);
    return tonePlayer_;
}

THolder<ICall> PhoneEngine::GetBackOfficeCall() const {
    std::lock_guard guard(lock_);
    return backOfficeCall_;
}

LineSettings PhoneEngine::GetSettings() const {
    std::lock_guard guard(lock_);
    return settings_;
}

TunnelInfo PhoneEngine::GetTunnelInfo() const {
    TunnelInfo info;
    {
        std::lock_guard guard(lock_);
        info = tunnelInfo_;
    }
    // The two flags are overwritten from the atomics, which tunnel_info stores after it has
    // released the record's lock.
    info.svcRunning = tunnelSvcRunning_.load();
    info.connected = tunnelConnected_.load();
    return info;
}

// The raw pointers are compared, so a holder of a replaced line that is still alive is not
// current.
bool PhoneEngine::IsCurrentLine(const THolder<ILine>& line) const {
    if (line.IsNull()) return false;
    std::lock_guard guard(lock_);
    return line_.Get() == line.Get();
}

// With no createLine hook, or when the hook yields an empty holder, the result is empty and the
// caller abandons its step.
THolder<ILine> PhoneEngine::NewLine() {
    THolder<ILine> line = machinery_.createLine ? machinery_.createLine() : THolder<ILine>();
    if (line.IsEmpty()) return THolder<ILine>();
    line->SetContentHandlerFactory(THolder<IContentHandlerFactory>(&contentHandlerFactory_));
    return line;
}

// The window receives the shared status object itself and reads the state and code that were set
// just before.
void PhoneEngine::ReportStatus() {
    if (IPhoneGui* gui = Gui()) gui->OnPhoneStatusChanged(&status_);
}

// ---- start and stop ---------------------------------------------------------

bool PhoneEngine::Initialize(int localSipPort, int firstRtpPort, int lastRtpPort, const char* stunServer,
                             int registrationTime, int registrationRetryTime) {
    // The status is reset even when no window is found and start-up ends at once.
    SetStatusState(kPhoneNotConnected);
    IPhoneGui* gui = machinery_.findGui ? machinery_.findGui() : nullptr;
    // Without a window nothing else starts: no settings, no factory, no media and no stack.
    if (!gui) return false;
    gui_.store(gui);
    gui->SetEventHandler(&guiEvents_);

    globalSettings_.Set(stunServer ? stunServer : "", localSipPort, firstRtpPort, lastRtpPort);
    // The engine is passed as both listeners, which is why the constructor adds its own reference.
    if (machinery_.setUpFactory)
        machinery_.setUpFactory(THolder<IGlobals>(&globalSettings_), THolder<ILineListener>(this),
                                THolder<ICallListener>(this));

    bool result = true;
    try {
        if (machinery_.startMedia) machinery_.startMedia();
        // The SIP library logs too when the program's log level is above 1.
        CLogFile* logFile = logFile_.load();
        // The level comes from the logLevel hook if there is one, otherwise from the log file,
        // otherwise it is 1; with neither the hook nor a log file, the stack starts without its
        // own logging.
        const int level = machinery_.logLevel ? machinery_.logLevel() : logFile ? logFile->GetLevel() : 1;
        if (machinery_.startStack) machinery_.startStack(level > 1);
    } catch (const std::exception& e) {
        Log("* Initialize() - the media or SIP machinery did not start: %s\n", e.what());
        result = false;
    } catch (...) {
        Log("* Initialize() - the media or SIP machinery did not start: unknown failure\n");
        result = false;
    }
    // Nothing can log in now: the user is told, not only the log.
    if (!result) gui->OnError(kPhoneErrNotStarted);

    // A line is still created after a failed start, so the result can be false with a line in
    // place; only a failed line creation returns early.
    THolder<ILine> line = NewLine();
    if (line.IsEmpty()) return false;
    LineSettings settings;
    settings.displayName_ = "TevraPhone";
    settings.user_ = "100";
    settings.authUser_ = "100";
    // A placeholder only: every login replaces it.
    settings.authPassword_ = "000";
    settings.domain_ = "TevraPhoneSystem";
    settings.proxyAddr_ = "127.0.0.1";
    settings.stunAddr_ = globalSettings_.getStunServer();
    settings.useLocalIP_ = settings.stunAddr_.empty() || !settings.proxyAddr_.empty();
    settings.maxRegistrationTime_ = registrationTime;
    settings.maxRegistrationRetryTime_ = registrationRetryTime;
    // The previous line moves into old and is released when the function returns, after lock_ has
    // been dropped.
    THolder<ILine> old;
    {
        std::lock_guard guard(lock_);
        old = line_;
        line_ = line;
        settings_ = settings;
    }
    Log("* Initialize() - phone engine Initialized\n");
    return result;
}

void PhoneEngine::Stop() {
    // Device work ends first, so no job opens a device during shutdown.
    StopDeviceWork();
    std::array<THolder<ICall>, kLineCount> calls;
    {
        std::lock_guard guard(lock_);
        for (int i = 0; i < kLineCount; ++i) {
            if (!IsUsable(calls_[static_cast<size_t>(i)])) continue;
            calls[static_cast<size_t>(i)] = std::move(calls_[static_cast<size_t>(i)]);
        }
    }
    // Calls are hung up outside the lock and then released; a call that refuses is logged and
    // released anyway.
    for (size_t i = 0; i < calls.size(); ++i)
        if (!calls[i].IsNull() && !calls[i]->Hangup()) LogRefused("Stop", static_cast<int>(i), calls[i]);
    for (THolder<ICall>& call : calls) call.Reset();
    // sleep is a hook; without it the pauses vanish, and the loop below runs its 30 steps with no
    // waiting.
    if (machinery_.sleep) machinery_.sleep(200);

    THolder<ILine> line = GetLine();
    if (!line.IsEmpty() && line->IsRegistered()) {
        if (!line->Unregister()) Log("* Stop() - the line refused to unregister\n");
        // The loop stops as soon as the line no longer reports itself registered.
        for (int i = 0; i < kStopWaitSteps && line->IsRegistered(); ++i)
            if (machinery_.sleep) machinery_.sleep(100);
    }
    // This is posted whether or not unregistration finished within the wait.
    if (machinery_.postDispatcherEvent) machinery_.postDispatcherEvent(3, 0);
    Log("* Stop() - phone engine stoping\n");
}

// ---- login and logout -------------------------------------------------------

void PhoneEngine::UnregisterPhone() {
    THolder<ILine> line = GetLine();
    if (line.IsEmpty()) return;
    Log("* UnregisterPhone()\n");
    // Subscriptions are dropped in every case; calls and the line slot are cleared only if the
    // line is registered or a registration is pending.
    line->UnsubscribePresence(kAnyDn);
    line->UnsubscribeMWI();

    if (line->IsRegistered() || line->IsRegisterRequested()) {
        std::array<THolder<ICall>, kLineCount> calls;
        {
            std::lock_guard guard(lock_);
            for (size_t i = 0; i < calls_.size(); ++i)
                if (IsUsable(calls_[i])) calls[i] = std::move(calls_[i]);
            // Once line_ is cleared, IsCurrentLine is false for this line, so its later
            // unregistered event is ignored.
            if (line_ == line) line_.Reset();
        }
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].IsNull()) continue;
            Log("* Dropping call %i\n", static_cast<int>(i));
            if (!calls[i]->Hangup()) LogRefused("UnregisterPhone", static_cast<int>(i), calls[i]);
            // The call has left the engine's lines, so its end never reaches
            // the window: the window's line is freed here.
            CallItemWrap item(calls[i]);
            item.SetLine(static_cast<int>(i));
            if (IPhoneGui* gui = Gui()) gui->ResetLine(&item);
        }
        if (!line.IsEmpty() && !line->Unregister()) Log("* UnregisterPhone() - the line refused to unregister\n");
    }
    // On the path where the line was not registered, line_ is still set and is taken here, to be
    // released outside the lock at return.
    THolder<ILine> released;
    {
        std::lock_guard guard(lock_);
        if (line_ == line) released = std::move(line_);
    }
}

void PhoneEngine::preRegisterPhone(LoginParams& params) {
    Log("* preRegisterPhone()\n");
    // A renewal keeps the current line and status and only rewrites the settings.
    const bool renewal = params.presenceOnly && params.resubscribe;
    if (!renewal) {
        if (!GetLine().IsEmpty()) UnregisterPhone();
        // A new line is made only if the slot is empty after unregistering.
        if (GetLine().IsEmpty()) {
            THolder<ILine> line = NewLine();
            if (line.IsEmpty()) return;
            THolder<ILine> old;
            {
                std::lock_guard guard(lock_);
                old = std::move(line_);
                line_ = line;
            }
        }
        SetStatusState(kPhoneNotConnected);
    }
    THolder<ILine> line = GetLine();
    if (line.IsEmpty()) return;

    LineSettings settings;
    {
        std::lock_guard guard(lock_);
        // settings_ is edited in place, so fields not set here, such as codecs, DTMF and the
        // registration times, carry over to the line.
        LineSettings& s = settings_;
        s.userAgent = kUserAgent;
        s.user_ = params.user;
        s.authPassword_ = params.password;
        // authByPassword selects authId as the auth user; otherwise the user name doubles as the
        // auth user.
        s.authUser_ = params.authByPassword ? params.authId : params.user;
        s.authByPassword_ = params.authByPassword;
        s.stunAddr_ = params.stunServer;
        s.useLocalIP_ = params.useLocalIP;
        s.stunAttempts = params.stunAttempts;
        // A port of 0 becomes 5060; for example, server "a" with port 0 gives the domain "a:5060".
        const int port = params.port == 0 ? 5060 : params.port;
        s.domain_ = params.server + ":" + std::to_string(port);
        // When a tunnel is given, requests go to the tunnel address; otherwise they go to the
        // domain.
        s.proxyAddr_ = params.tunnelAddress.empty() ? s.domain_ : params.tunnelAddress;
        settings = s;
    }
    line->SetSettings(settings);

    // A STUN check starts only on a fresh login that neither uses the local IP nor lacks a STUN
    // server.
    if (!renewal && !settings.useLocalIP_ && !settings.stunAddr_.empty()) {
        SetStatusState(kPhoneDiscovering);
        line->StartStunCheck();
    }
}

void PhoneEngine::postRegisterPhone(LoginParams& params) {
    Log("* postRegisterPhone()\n");
    THolder<ILine> line = GetLine();
    if (line.IsEmpty()) {
        Log("* postRegisterPhone() - no line\n");
        return;
    }
    if (!params.presenceOnly) {
        if (!params.tunnelAddress.empty()) {
            // Up to 5 s for the tunnel to come up; the registration goes out anyway.
            for (int i = 0; i < kTunnelWaitSteps; ++i) {
                // The loop breaks only when both flags are nonzero; while they are still at their
                // initial 0 it runs all 50 steps.
                if (tunnelSvcRunning_.load() != 0 && tunnelConnected_.load() != 0) break;
                if (machinery_.sleep) machinery_.sleep(100);
            }
        }
        if (CLogFile* log = logFile_.load()) log->DumpLineSettings(line->GetSettings());
        // Connecting before the request goes out: the registrar's answer may
        // arrive on the SIP thread before Register returns, and must not be
        // overwritten by it.
        SetStatusState(kPhoneConnecting);
        // Behind NAT the line sends it once the STUN check has found the public address.
        if (!line->Register()) Log("* postRegisterPhone() - the registration waits for the STUN check\n");
    }
    // Presence and MWI subscriptions are made only for logins not authenticated by password,
    // including presence-only ones.
    if (!params.authByPassword) {
        line->SubscribePresence(kAnyDn, kSubscriptionExpiry, params.useTCP);
        line->SubscribeMWI(kSubscriptionExpiry, params.useTCP);
    }
    // In the presence-only state, unregistered ignores the line's unregistration.
    if (params.presenceOnly && !params.resubscribe) SetStatusState(kPhonePresenceOnly);
    // The window is told the status even when nothing here changed it.
    ReportStatus();
}

// ---- settings operations ----------------------------------------------------

void PhoneEngine::configureBridge(TunnelInfo& info, int port, const char* host) {
    THolder<ILine> line = GetLine();
    if (line.IsEmpty()) return;
    // Without a line the tunnel request is dropped silently.
    line->ConnectTunnel(info, port, host);
}

void PhoneEngine::setDtmfOptions(bool rfc2833, bool inBand, bool sipInfo, int payloadType) {
    LineSettings settings;
    THolder<ILine> line;
    {
        std::lock_guard guard(lock_);
        // Each enabled method sets its own flag; with none enabled, dtmfType_ is 0.
        settings_.dtmfType_ = (rfc2833 ? kDtmfRfc2833 : 0) | (inBand ? kDtmfInBand : 0) | (sipInfo ? kDtmfSipInfo : 0);
        settings_.dtmfPayload_ = payloadType;
        // Settings and line are copied together under the lock, so the line gets the snapshot that
        // was just written.
        settings = settings_;
        line = line_;
    }
    if (!line.IsEmpty()) line->SetSettings(settings);
}

void PhoneEngine::setCodecs(const std::vector<std::string>& codecNames) {
    LineSettings settings;
    THolder<ILine> line;
    {
        std::lock_guard guard(lock_);
        // The list replaces the stored one entirely; an empty vector clears it.
        settings_.codecs = codecNames;
        settings = settings_;
        line = line_;
    }
    if (!line.IsEmpty()) line->SetSettings(settings);
}

int PhoneEngine::getStunState() {
    THolder<ILine> line = GetLine();
    // The result is 0 when there is no line; otherwise it is the line's own stunState, not the one
    // in settings_.
    return line.IsEmpty() ? 0 : line->GetSettings().stunState;
}

// ---- line events ------------------------------------------------------------

void PhoneEngine::registered(THolder<ILine> line) {
    if (!IsCurrentLine(line)) return;
    Log("* registered()\n");
    registered_.store(true);
    SetStatusState(kPhoneRegistered);
    // The collector is notified before the window sees the new status.
    if (IPresenceCollector* collector = presenceCollector_.load()) collector->Notify();
    ReportStatus();
}

void PhoneEngine::unregistered(THolder<ILine> line, int status) {
    if (!IsCurrentLine(line)) return;
    Log("* unregistered()\n");
    // In the presence-only state an unregistration changes nothing, not even the registered flag.
    if (status_.GetState() == kPhonePresenceOnly) return;
    registered_.store(false);
    SetStatusState(kPhoneNotConnectedReason);
    // The code is set after the state, so a single ReportStatus carries both.
    status_.SetCode(status);
    ReportStatus();
}

int PhoneEngine::stunCheckResult(THolder<ILine> line, const char* publicAddress, int publicPort) {
    // This event has no IsCurrentLine check. Tracing the branches: if stunState is 4, the attempts
    // are restored to 5 and 30 is returned. Otherwise, with 2 attempts left the count becomes 1
    // and 10 is returned; with none left, 30 is returned.
    if (line.IsEmpty()) return 0;
    LineSettings settings = line->GetSettings();
    int next;
    if (settings.stunState == 4) {
        const char* address = publicAddress ? publicAddress : "";
        Log("* stunCheckResult() - succesfull %s:%i , attempts left=%i\n", address, publicPort,
            settings.stunAttempts);
        // The window sees the attempt count that remained before it is restored below.
        if (IPhoneGui* gui = Gui()) gui->stunCheckResult(address, publicPort, settings.stunAttempts);
        settings.stunAttempts = kStunAttempts;
        next = kStunRecheckSeconds;
    } else if (settings.stunAttempts > 0) {
        --settings.stunAttempts;
        next = kStunRetrySeconds;
    } else {
        next = kStunRecheckSeconds;
    }
    line->SetSettings(settings);
    return next;
}

int PhoneEngine::stunCheckFailed(THolder<ILine> line) {
    // For a stale line, or once the attempts are spent, this returns 0. Trace: with 1 attempt left
    // the window is told 1, the count drops to 0 and 10 is returned; the next failure returns 0.
    if (!IsCurrentLine(line) || line.IsEmpty()) return 0;
    LineSettings settings = line->GetSettings();
    // The server this login asked; the process-wide one only when it named none.
    std::string server = settings.stunAddr_.empty() ? globalSettings_.getStunServer() : settings.stunAddr_;
    if (IPhoneGui* gui = Gui()) gui->stunCheckFailed(server.c_str(), settings.stunAttempts);
    if (settings.stunAttempts > 0) {
        --settings.stunAttempts;
        line->SetSettings(settings);
        return kStunRetrySeconds;
    }
    return 0;
}

void PhoneEngine::tunnel_info(const TunnelInfo& info) {
    Log("* tunnel_info()- connected(%s), svcRunning(%s)\n", TrueFalse(info.connected != 0),
        TrueFalse(info.svcRunning != 0));
    bool cameBack = false;
    std::array<THolder<ICall>, kLineCount> calls;
    THolder<ILine> line;
    {
        std::lock_guard guard(lock_);
        // cameBack is set only on a change from connected 0 to exactly 1. A repeated report with
        // connected 1 leaves calls and line empty, so the steps below do nothing.
        cameBack = tunnelInfo_.connected == 0 && info.connected == 1;
        tunnelInfo_ = info;
        if (cameBack) {
            calls = calls_;
            line = line_;
        }
    }
    // postRegisterPhone's tunnel wait polls these atomics.
    tunnelSvcRunning_.store(info.svcRunning);
    tunnelConnected_.store(info.connected);
    // The far service may have been restarted while the tunnel was down and
    // lost the relays of the running calls; a fresh offer of each call's media
    // has every service on the way set its relay up again and tells the far
    // party where to send.
    for (int i = 0; i < kLineCount; ++i)
        if (IsUsable(calls[static_cast<size_t>(i)]) && calls[static_cast<size_t>(i)]->RefreshMedia())
            Log("* tunnel_info() - media of call %i offered again\n", i);
    // A registration refreshed or retried while the tunnel was down failed,
    // and its next try is up to the retry timer, tens of seconds away; after
    // a restart the far side may not know this phone at all. So the phone
    // registers again now, for the same binding, unless no login asked for a
    // registration (desk phone mode, logged out, or a login still waiting for
    // the tunnel).
    if (!line.IsEmpty() && line->IsRegisterRequested()) {
        Log("* tunnel_info() - the tunnel is back: registering again\n");
        if (!line->RenewRegistration()) Log("* tunnel_info() - the registration waits for the STUN check\n");
    }
    // The window takes a non-const pointer, so it gets a local copy rather than the caller's
    // record.
    TunnelInfo copy = info;
    if (IPhoneGui* gui = Gui()) gui->OnTunnelInfo(&copy);
}

void PhoneEngine::expired(const TunnelInfo& info) {
    Log("* expired()- connected(%s), svcRunning(%s)\n", TrueFalse(info.connected != 0),
        TrueFalse(info.svcRunning != 0));
    // Unlike tunnel_info, this updates neither the stored record nor the flags; it only informs
    // the window.
    TunnelInfo copy = info;
    if (IPhoneGui* gui = Gui()) gui->OnTunnelInfo(&copy);
}

void PhoneEngine::expired(const char*) {
    // The target is ignored; the window only learns that a subscription ended.
    Log("* expired()\n");
    if (IPhoneGui* gui = Gui()) gui->OnSubscriptionFinished();
}

void PhoneEngine::message_waiting(int newMessages, int oldMessages) {
    Log("* message_waiting()\n");
    if (IPhoneGui* gui = Gui()) gui->SetMessageWaiting(newMessages, oldMessages);
}

void PhoneEngine::presenceUpdate(const PresenceInfo& info) {
    // The update is logged when a log file is set and then handed to the collector; the
    // collector's Refresh waits for presenceUpdateDone.
    if (CLogFile* log = logFile_.load()) log->DumpPresenceInfo(info);
    if (IPresenceCollector* collector = presenceCollector_.load()) collector->OnPresence(info);
}

void PhoneEngine::presenceUpdateDone() {
    if (IPresenceCollector* collector = presenceCollector_.load()) collector->Refresh();
}
