#pragma once
// The window's side of the phone engine, without widgets: it implements the
// engine's IPhoneGui, keeps the window's copies of the three lines, the phone
// status, the dial string, the transfer mode, the tunnel status and the last
// login, and carries the user's actions to the engine.
//
// Threads: the engine calls in from the SIP stack thread and from the
// window's thread; the presence collector from its caller's thread; the user's
// actions come from the window's thread. Every change of the copies happens at
// once on the calling thread under one lock, which is innermost: it is never
// held while the engine, its event handler, the presence collector, the view
// or any other link is called. Work that must not run on the SIP thread (a
// new login after a late STUN answer, the login dialog after a refused login,
// dialling the number handed over at start, renewing the presence
// subscription, finishing a login after the STUN check) goes to the executor,
// which runs it on the window's thread.
#include <array>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ConnectionProfile.h"
#include "app/core/IPhoneGui.h"
#include "app/core/LoginParams.h"
#include "engine/mtobjects/PresenceInfo.h"
#include "engine/mtobjects/TunnelInfo.h"
#include "ui/model/CallItem.h"
#include "ui/model/IPhoneView.h"
#include "ui/model/PhoneStatus.h"
#include "ui/model/TransferTarget.h"

class CPhoneSettings;
class IGuiExecutor;
class IMainWindowActions;
class IPhoneEngine;
class IPhoneGuiEventHandler;
class IPresenceCollector;
class IPresenceLink;
class ITunnelControl;

// The short failure text of a SIP response code, appended to "Not connected".
// Empty key and text for codes without one.
ViewText GetSipErrorText(int sipCode, const CPhoneSettings* settings);

class PhoneGui : public IPhoneGui {
public:
    static constexpr int kLineCount = 3;
    static constexpr int kInitialVolume = -2500;
    static constexpr std::chrono::milliseconds kTunnelServiceWatchInterval{2000};

    // Line icon classes of GetLineIcon.
    enum LineIcon : int { kIconIdle = 0, kIconActive = 1, kIconHeld = 2, kIconRinging = 3 };

    struct Links {
        IPhoneEngine* engine = nullptr;
        IPhoneView* view = nullptr;
        IGuiExecutor* executor = nullptr;
        // Settings: texts, the active profile, sound devices. May be null
        // (English texts, a default profile).
        const CPhoneSettings* settings = nullptr;
        ITunnelControl* tunnel = nullptr;
        IMainWindowActions* window = nullptr;
        IPresenceLink* presence = nullptr;
        // Handed to the engine as its collector at initialisation.
        IPresenceCollector* collector = nullptr;
        // The number given with "call" at start; empties it. May be empty.
        std::function<std::string()> takePendingCallNumber;
        // The engine's start ports; empty: the active profile's.
        std::function<void(int& sipPort, int& firstRtp, int& lastRtp)> startPorts;
        // Blocks the calling thread (the short waits of the actions).
        std::function<void(std::chrono::milliseconds)> sleep;
        // Seconds since 1970.
        std::function<int64_t()> now;
        // Host name to dotted IPv4 text.
        std::function<std::string(const std::string&)> resolveHost;
    };

    explicit PhoneGui(Links links);
    ~PhoneGui() override = default;
    PhoneGui(const PhoneGui&) = delete;
    PhoneGui& operator=(const PhoneGui&) = delete;

    // Start: the engine with the profile's ports, the sound devices, the
    // collector; false when the engine does not start.
    bool Initialize();
    void InitializeSound();
    bool IsInitialized() const;

    // IPhoneGui
    void SetEventHandler(IPhoneGuiEventHandler* handler) override;
    void OnCallStateChanged(ICallItem* item) override;
    void ResetLine(ICallItem* item) override;
    void OnPhoneStatusChanged(IPhoneStatus* status) override;
    void OnError(int code) override;
    void SetSpareValue(int32_t) override {}
    int GetFreeLine() override;
    bool OnSubscriptionFinished() override;
    void SetMessageWaiting(int newMessages, int oldMessages) override;
    bool IsMuted() override;
    bool IsRecording() override;
    int GetVolume() override;
    int GetCurrentLine() override;
    IPhoneStatus* GetPhoneStatus() override { return &status_; }
    void Shutdown() override;
    void stunCheckResult(const char* mappedAddress, int mappedPort, int attemptsLeft) override;
    void stunCheckFailed(const char* stunServer, int attemptsLeft) override;
    void OnTunnelInfo(const TunnelInfo* info) override;
    void GetCallItem(CallItemWrap& destination, int line) override;

    // The window's reading of the copies.
    CallItem GetLine(int line) const;
    int GetLineState() const;
    int GetLineIcon(int line) const;
    // Ended lines (8, 9) become idle on the way. skip: a line not listed.
    int FindLines(std::vector<int>& lines, int state, int skip = -1);
    TunnelInfo GetTunnelInfo() const;
    bool IsTransferMode() const;
    std::string GetDialString() const;
    void ClearDialString();
    std::string GetLastNumber() const;
    void SetLastNumber(const std::string& number);
    LoginParams GetLoginRecord() const;
    std::string GetOwnExtension() const;
    std::string GetOwnDisplayName() const;
    // The whole status line as last set.
    std::string GetStatusLine() const;
    void UpdateLineDisplay();
    // The call commands' enabled states by the current line's state, the
    // Record check, and the Transfer button down exactly in transfer mode.
    void ShowCommandStates();

    // The user's actions (window thread). All but Login and Subscribe need
    // the registered status.
    void MakeOrAcceptCall();
    void MakeCall(const std::string& number);
    void PickupCall(const std::string& number, const std::string& callReference);
    bool SetDialString(const std::string& number);
    bool OnDialTyping();
    void SelectLine(int line);
    void HangUp();
    void AcceptCall();
    bool PressDigit(char digit);
    void SwitchHold();
    void SwitchMute();
    void SwitchRecord();
    void SwitchTransferMode();
    void BlindTransfer(const std::string& number);
    void AttendedTransfer(int otherLine);
    void DivertToVMail();
    void SetVolume(int volume);
    void Login(LoginParams params);
    bool Subscribe(LoginParams params);
    // Asks the local tunnel service to connect, then for its state.
    void ConnectToBridge();

    // Forwarders without conditions.
    void DialFeatureCode(const std::string& code);
    void SetSuppressEarlySounds(bool suppress);
    IPresenceCollector* GetPresenceCollector();
    void SetDtmfOptions(bool rfc2833, bool inBand, bool sipInfo, int payloadType);
    void SetCodecs(const std::vector<std::string>& codecNames);

    // Presence into the window.
    void SetIsOnline(bool online);
    void SetIsInQueues(bool inQueues);
    // The Online and Away commands: the status's availability, then SetIsOnline.
    void SetOnline(bool online);
    // An extension record; away: the record's away flag.
    void UpdateOwnPresence(const PresenceInfo& entry, bool away);
    // A call record (desk-phone mode).
    void OnCallPresence(const PresenceInfo& call);

private:

    ViewText Text(const char* key, const char* english) const;
    void SetStatus(const char* key, const char* english, int code = 0);
    IPhoneGuiEventHandler* Handler() const;
    bool Registered() const { return status_.GetState() == kPhoneRegistered; }
    CallItem& Slot(int line) { return lines_[static_cast<size_t>(line)]; }
    // The lock is held.
    bool TypingTransferTarget(int state) const { return IsEnteringTransferTarget(state, transferMode_); }
    // The lock is held. Whether a digit pressed now is used (PressDigit).
    bool KeypadTakesDigits(int state) const {
        return state == kWindowCallOnHook || state == kWindowCallDialling || state == kWindowCallConnected ||
               TypingTransferTarget(state);
    }
    int CurrentState() const { return lines_[static_cast<size_t>(currentLine_)].state; }
    // The lock is held.
    int FindLinesLocked(std::vector<int>& lines, int state, int skip);
    int FirstLineLocked(int state);
    void Sleep(std::chrono::milliseconds d) const;
    void Post(std::function<void()> work);
    void ShowOwnStatus();
    // The status line for the phone status as it stands: the current line's
    // state when registered, else the status's own text; while the tunnel is
    // down, the server is unreachable whatever the status.
    void ShowStatusLine();
    void ShowTunnelDown();
    // The phone goes through the tunnel, and the local tunnel service answers
    // and reports it down. The lock is held.
    bool TunnelDown() const { return throughTunnel_ && tunnel_.svcRunning == 1 && tunnel_.connected == 0; }
    void HoldLine(int line);
    // OnCallStateChanged; with heldRows, the history rows the change makes
    // are handed back instead of given to the view (which writes them to
    // disk), so a hang-up can go to the engine first.
    void ChangeCallState(ICallItem* item, std::vector<HistoryEntry>* heldRows);
    void AddHistoryRows(const std::vector<HistoryEntry>& rows);
    // The current line's flag after flipping it, with the line and the handler
    // to tell; nothing when not registered.
    struct FlippedFlag {
        int line;
        bool on;
        IPhoneGuiEventHandler* handler;
    };
    std::optional<FlippedFlag> FlipCurrentLineFlag(bool CallItem::*flag);
    // false when not registered (nothing was done).
    bool StartCall(const std::string& number, const std::string* pickupReference);
    void DialPendingNumber();
    // While a login goes through the local tunnel service: a service that
    // dies takes the calls through it along, yet the phone's signalling
    // learns of it only at its next keep-alive or refresh, up to a minute
    // later. The window tells at once.
    void WatchTunnelService(unsigned generation);

    Links links_;
    mutable std::mutex lock_;
    IPhoneGuiEventHandler* handler_ = nullptr;
    bool initialised_ = false;
    int volume_ = kInitialVolume;
    int currentLine_ = 0;
    std::array<CallItem, kLineCount> lines_{CallItem(0), CallItem(1), CallItem(2)};
    PhoneStatus status_;
    std::string dialString_;
    std::string ownExtension_;
    std::string ownDisplayName_;
    bool transferMode_ = false;
    int pendingError_ = 0;
    bool shuttingDown_ = false;
    TunnelInfo tunnel_;
    // The last login or subscription asked the local tunnel service to connect:
    // reports of an earlier one's tunnel do not concern the phone any more.
    bool throughTunnel_ = false;
    std::string lastNumber_;
    LoginParams login_;
    std::string pendingDial_;  // the start's "call" number until it is dialled
    std::string statusLine_;
    std::array<bool, static_cast<size_t>(ViewCommand::Keypad) + 1> checked_{};
    unsigned tunnelWatch_ = 0;  // the current login's watch; a new login ends the old one
    bool tunnelServiceStopped_ = false;
};
