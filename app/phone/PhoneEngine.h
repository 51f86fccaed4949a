#pragma once
// The process-wide phone engine: binds the window to one SIP line of the
// call engine and at most three calls, plays the call-progress tones, dials
// feature codes and passes the phone system's presence to the collector.
//
// Threads: the window's operations come on its own thread; line and call
// events on the SIP stack thread (a few on the calling thread). Shared state
// (line, call slots, tone player, settings, tunnel record) is copied under
// one lock and used outside it; flags and the status are atomic. No lock is
// held while a line, call, player, window or collector operation runs, bar
// the tone operations' own (toneOps_), which a tone's player and call
// operations run under.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/CallItemWrap.h"
#include "app/core/DispatcherCallbacks.h"
#include "app/core/GuiEvents.h"
#include "app/core/IPhoneEngine.h"
#include "app/core/VeVoduvStatus.h"
#include "app/phone/ContentHandlerFactoryImpl.h"
#include "app/phone/GlobalSettings.h"
#include "app/phone/PhoneEngineMachinery.h"
#include "engine/media/IFilePlayer.h"
#include "engine/mtobjects/ICallListener.h"
#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/LineSettings.h"
#include "engine/mtobjects/THolder.h"
#include "engine/mtobjects/TunnelInfo.h"
#include "engine/sip/ICall.h"
#include "engine/sip/ILine.h"
#include "platform/JobThread.h"

class CLogFile;
class IPhoneGui;
class IPresenceCollector;

class PhoneEngine final : public IPhoneEngine, public ICallListener, public ILineListener {
public:
    static constexpr int kLineCount = 3;
    static constexpr const char* kUserAgent = "Tevra Phone 7.0.4526.0";
    static constexpr const char* kAnyDn = "#any-dn#";
    static constexpr int kSubscriptionExpiry = 120;

    // The process's engine, made on first use; never deleted.
    static PhoneEngine* inst();
    // What the program stops, in this order, once the engine reports it has
    // stopped: the media threads, the SIP stack, the sound-file players.
    static std::vector<DispatcherHooks::StopStep> StopSteps();

    // Tests make engines of their own with their own machinery and destroy
    // them once every holder of them is gone.
    explicit PhoneEngine(PhoneEngineMachinery machinery);
    ~PhoneEngine() override;
    PhoneEngine(const PhoneEngine&) = delete;
    PhoneEngine& operator=(const PhoneEngine&) = delete;

    // Where the presence and settings dumps go; none until start-up sets it.
    void SetLogFile(CLogFile* log) { logFile_.store(log); }

    bool IsValidImpl() const override { return true; }

    // ---- IPhoneEngine -----------------------------------------------------
    void initializeSound(const std::string& captureDevice, const std::string& playbackDevice,
                         const std::string& ringDevice) override;
    bool Initialize(int localSipPort, int firstRtpPort, int lastRtpPort, const char* stunServer, int registrationTime,
                    int registrationRetryTime) override;
    void Stop() override;
    void UnregisterPhone() override;
    void preRegisterPhone(LoginParams& params) override;
    void postRegisterPhone(LoginParams& params) override;
    bool makeCall(int line, const char* destination) override;
    bool makePickupCall(int line, const char* destination, const char* callId) override;
    void makeBackOfficeCall(const char* destination) override;
    void acceptCall(int line) override;
    void cancelCall(int line) override;
    bool holdCall(int line, bool hold) override;
    void muteCall(bool mute) override;
    void recordCall(int line, bool record) override;
    void setVolume(int volume) override;
    void BXfer(int line, const char* destination) override;
    void AXfer(int line, int otherLine) override;
    void divertToVM(int line, const char* user, const char* server, int port) override;
    void sendDtmf(int line, int digit) override;
    void playDialtone(int line) override;
    void playAlerting(int line) override;
    void playRinging(int line) override;
    void playBusy() override;
    void stopPlaying(int line) override;
    void configureBridge(TunnelInfo& info, int port, const char* host) override;
    void setDtmfOptions(bool rfc2833, bool inBand, bool sipInfo, int payloadType) override;
    void setCodecs(const std::vector<std::string>& codecNames) override;
    void setSuppressEarlySounds(bool suppress) override { suppressEarlySounds_.store(suppress); }
    IPresenceCollector* getPresenceCollector() override { return presenceCollector_.load(); }
    void setPresenceCollector(IPresenceCollector* collector) override { presenceCollector_.store(collector); }
    int getStunState() override;
    bool isRegistered() override { return registered_.load(); }

    // ---- ILineListener (SIP stack thread) ---------------------------------
    void registered(MTObjects::THolder<ILine> line) override;
    void unregistered(MTObjects::THolder<ILine> line, int status) override;
    void registrationContacts(MTObjects::THolder<ILine>, bool) override {}
    void newCall(MTObjects::THolder<ILine> line, MTObjects::THolder<ICall> call) override;
    void presenceUpdate(const PresenceInfo& info) override;
    void presenceUpdateDone() override;
    void expired(const TunnelInfo& info) override;
    void expired(const char* target) override;
    void message_waiting(int newMessages, int oldMessages) override;
    void makeCallRequest(const char*, const char*) override {}
    void tunnel_info(const TunnelInfo& info) override;
    int stunCheckResult(MTObjects::THolder<ILine> line, const char* publicAddress, int publicPort) override;
    int stunCheckFailed(MTObjects::THolder<ILine> line) override;

    // ---- ICallListener (SIP stack thread) ---------------------------------
    void dialing(MTObjects::THolder<ICall> call) override;
    void ringing(MTObjects::THolder<ICall> call) override;
    void established(MTObjects::THolder<ICall> call) override;
    void hold(MTObjects::THolder<ICall> call) override;
    void held(MTObjects::THolder<ICall> call) override;
    void ended(MTObjects::THolder<ICall> call) override;
    void RequestFailed(MTObjects::THolder<ICall> call, int kind, int status, const char* warning) override;
    void sendLevel(MTObjects::THolder<ICall>, int) override {}
    void receiveLevel(MTObjects::THolder<ICall>, int) override {}
    void dtmfReceived(MTObjects::THolder<ICall>, int, int, int) override {}
    void soundDeviceLost(MTObjects::THolder<ICall> call) override;

    // ---- for the window's start-up, the driver and tests ------------------
    IPhoneStatus* GetStatus() { return &status_; }
    GuiEvents& GetGuiEvents() { return guiEvents_; }
    MTObjects::THolder<ILine> GetLine() const;
    MTObjects::THolder<ICall> GetCall(int line) const;
    MTObjects::THolder<IFilePlayer> GetTonePlayer() const;
    MTObjects::THolder<ICall> GetBackOfficeCall() const;
    LineSettings GetSettings() const;
    TunnelInfo GetTunnelInfo() const;
    ContentHandlerFactoryImpl& GetContentHandlerFactory() { return contentHandlerFactory_; }
    GlobalSettings& GetGlobalSettings() { return globalSettings_; }

    // Drops the events of the feature-code calls.
    class BackOfficeListener;

private:
    IPhoneGui* Gui() const { return gui_.load(); }
    static bool IsLineIndex(int line) { return line >= 0 && line < kLineCount; }
    static bool IsUsable(const MTObjects::THolder<ICall>& call) { return !call.IsEmpty(); }
    // True while the line's slot holds a call that has not ended: a new call
    // may not take that slot, or the call in it could no longer be reached.
    bool IsLineBusy(int line);
    bool IsCurrentLine(const MTObjects::THolder<ILine>& line) const;
    MTObjects::THolder<ILine> NewLine();
    void SetStatusState(int32_t state) { status_.SetState(state); }
    void ReportStatus();
    // Puts a call into a slot; the replaced call is released outside the lock.
    void PutCall(int line, MTObjects::THolder<ICall> call);
    // The slot holding this very call, or -1.
    int FindSlot(const MTObjects::THolder<ICall>& call) const;
    void updateCallItem(MTObjects::THolder<ICall> call);
    void SetSpeakerMuted(const MTObjects::THolder<ICall>& call, bool muted);
    bool AutoAnswerAsked(const MTObjects::THolder<ICall>& call);
    void PlayLineTone(int line, const char* file, bool stopFirst, bool ringDevice);
    struct DeviceChoice {
        // A speaker and a microphone are there.
        bool sound = false;
        // The calls' microphone is another device than before.
        bool microphoneMoved = false;
        // A device in use went: the default one stands in for it, or nothing.
        bool wentAway = false;
    };
    // Opens the stored devices, each falling back to the default one when
    // it is gone, and hands them to the tone players (only when they
    // changed: that stops every tone, and the tone still wanted is made
    // again on them) and to the calls made from now on. failedTone: the
    // serial of a tone that could not open its device, made again too
    // though it would end by itself.
    DeviceChoice ChooseSoundDevices(bool always, uint64_t failedTone = 0);
    // A stored device is gone and the default one stands in for it.
    bool StandingIn() const;
    // Work that may wait for the sound system (opening a device, looking for
    // a stored one that is gone) for a call runs on the device thread, never
    // on the SIP stack's. False when the thread takes no more.
    bool PostDeviceJob(std::function<void()> job);
    // Asks the device thread to look for the stored devices once more, when
    // one is gone; the calls made meanwhile keep what they were given.
    void PostProbe();
    // On the device thread, while a stored device is gone (a tick, and after
    // each new call and tone): tries the stored ones again, so a headset
    // plugged back in is taken by the next call and its tones, and by the
    // calls that play nothing now.
    void ReturnToStoredDevices();
    // On the device thread: the calls whose devices were chosen before the
    // last change move to the devices chosen now, when they play nothing of
    // the far party (held, or not yet answered), and so does `resumed`.
    // A call that talks stays where it is.
    void RenewStaleCalls(const MTObjects::THolder<ICall>& resumed);
    // No device work from now on; waits (a bounded time) for the job under way.
    void StopDeviceWork();
    // On the device thread: a call lost its speaker or its microphone.
    void TakeOverLostDevice(const MTObjects::THolder<ICall>& call);
    // On the device thread, after a tone, a new call's speaker or its
    // microphone found its device gone (unplugged while the phone idled):
    // the default one stands in, the calls that play nothing yet move to
    // it, and the window is told once, as for a device lost in a call.
    void LeaveGoneDevices(uint64_t failedTone);
    // On the device thread, once a call connects: a call with no speaker or
    // no microphone, even after one more try, tells the window so.
    void TellMissingSound(const MTObjects::THolder<ICall>& call);
    // A call's microphone and speaker anew (or one of them), on the devices
    // chosen now.
    void RenewCallDevices(const MTObjects::THolder<ICall>& call, bool capture = true, bool player = true);
    MTObjects::THolder<IFilePlayer> MakeTone(const char* file, int loops, bool ringDevice);
    void ReplaceTonePlayer(MTObjects::THolder<IFilePlayer> player);
    // The engine's tone as it was asked for, so it can be made again on
    // other devices; no file once stopped. A tone given to a line's call
    // names the line and, to know it again (never used, so the tone keeps
    // no call alive), the call.
    struct ToneOrder {
        const char* file = nullptr;
        int loops = 0;
        bool ringDevice = false;
        int line = -1;
        const ICall* call = nullptr;
        uint64_t serial = 0;
    };
    // With toneOps_ held: makes the tone and plays it, given to `call` when
    // it is usable; a player that cannot open its device has the device
    // thread look for the devices.
    void StartTone(ToneOrder order, const MTObjects::THolder<ICall>& call);
    // With toneOps_ held: the engine's tone stops, and the line's call has none.
    void StopTone(int line);
    // After the tone players' devices changed: the tone still wanted plays
    // again, when it is endless or is the one (failedTone) that could not start.
    void PlayToneAgain(uint64_t failedTone);
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // "* OPERATION() - line N refused by the call (STATE)".
    void LogRefused(const char* operation, int line, const MTObjects::THolder<ICall>& call) const;
    // Tells the window a call made on line is dialling (destination as its
    // number until the call names its party), then what it has done since.
    void ReportPlaced(int line, const MTObjects::THolder<ICall>& call, const char* destination);
    // Tells the window the call to destination on line failed before it left:
    // the line made none, as it does only when the call's media cannot be
    // opened. The line goes back to idle with the reason in the status line
    // and the call in the history.
    void ReportNotPlaced(int line, const char* destination);

    PhoneEngineMachinery machinery_;
    std::atomic<bool> suppressEarlySounds_{false};
    std::atomic<IPhoneGui*> gui_{nullptr};
    GuiEvents guiEvents_{*this};
    std::atomic<bool> registered_{false};
    // Not yet reported: the first login through the tunnel waits for the
    // tunnel's first report instead of registering before it is up.
    std::atomic<int> tunnelSvcRunning_{0};
    std::atomic<int> tunnelConnected_{0};
    ContentHandlerFactoryImpl contentHandlerFactory_;
    GlobalSettings globalSettings_;
    VeVoduvStatus status_;
    std::atomic<IPresenceCollector*> presenceCollector_{nullptr};
    std::atomic<CLogFile*> logFile_{nullptr};

    // Guards what follows; never held while calling out.
    mutable std::mutex lock_;
    LineSettings settings_;
    MTObjects::THolder<ILine> line_;
    std::array<MTObjects::THolder<ICall>, kLineCount> calls_;
    TunnelInfo tunnelInfo_;
    MTObjects::THolder<IFilePlayer> tonePlayer_;
    MTObjects::THolder<ICall> backOfficeCall_;
    // The devices the user chose (empty: the default one), and the ids of
    // the ones the tone players were given.
    std::string captureId_, playbackId_, ringId_;
    std::string playbackInUse_, ringInUse_, captureInUse_;
    bool tonesHaveDevices_ = false;
    // Counts the changes of the devices in use; each slot keeps the count
    // its call's devices were chosen at. handlersEra_: the count when the
    // last new call's devices were made.
    uint64_t deviceEra_ = 0;
    uint64_t handlersEra_ = 0;
    std::array<uint64_t, kLineCount> callEra_{};
    // The call of each slot whose want of sound the window was told.
    std::array<const ICall*, kLineCount> soundToldFor_{};

    // One tone operation at a time, so a tone made again on the device
    // thread never outlives the stop that follows it. Held across the
    // players' and calls' tone operations, which never call back into the
    // engine; never taken with lock_ held, and never held while a device
    // is opened or the window is told.
    std::mutex toneOps_;
    ToneOrder tone_;
    uint64_t toneSerial_ = 0;

    // One choice of devices at a time (the window's, the device thread's).
    std::mutex choosing_;
    std::atomic<bool> probeQueued_{false};
    std::atomic<bool> devicesStopped_{false};
    // Last, so that it ends before anything its jobs use.
    platform::JobThread deviceThread_{"sound devices"};
};
