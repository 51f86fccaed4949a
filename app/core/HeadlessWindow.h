#pragma once
// The program's window while it runs without a desktop window: it keeps a
// queue of posted work run on the thread of RunModal, records every request
// and engine event it receives as one text line, answers the engine's
// questions from a small state of its own, and ends its loop on the closing
// message. Tests read what it was asked through Requests().
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/CallItemWrap.h"
#include "app/core/IPhoneGui.h"
#include "app/core/IPhoneStatus.h"
#include "app/core/ISpeedDialList.h"
#include "app/core/IWindowServices.h"

class CPhoneSettings;

class HeadlessWindow : public IWindowServices, public IPhoneGui {
public:
    struct Options {
        // Saved on the Exit command; its infoColumns and view flags are used. May be null.
        CPhoneSettings* settings = nullptr;
        // Called with each recorded line, on whichever thread recorded it.
        std::function<void(const std::string&)> announce;
        // The number to dial once the phone registers; empties it.
        std::function<std::string()> takePendingCallNumber;
        // Runs first on the window's thread, after the dispatcher callbacks
        // are registered: where the engine is initialised.
        std::function<void()> onStart;
    };

    HeadlessWindow();
    explicit HeadlessWindow(Options options);
    ~HeadlessWindow() override;

    std::vector<std::string> Requests() const;
    void SetSpeedDials(std::vector<std::pair<std::string, std::string>> entries);
    void SetViewFilter(bool showLines, bool showExtensions, bool showSpeedDials);

    // IWindowServices
    int RunModal() override;
    void PostExitCommand() override;
    void PostRestore() override;
    void PostDialNumber(const std::string& number) override;
    void PostLayoutRequest() override;
    int GetAppliedColumnCount() const override;
    void PostWrongVersionNotice() override;
    void PostClose() override;
    void PostQueuesRefresh() override;
    void PostRestartNotice() override;
    void GetViewFilter(bool& showLines, bool& showExtensions, bool& showSpeedDials) const override;
    void UpdateScrollRange(int count) override;
    void RefreshContactLists() override;
    IPhoneGui* GetPhoneGui() override { return this; }
    void UpdateOwnPresence(const PresenceEntry& entry) override;
    void OnCallPresence(const PresenceCallEntry& call) override;
    ISpeedDialList& GetSpeedDialList() override { return speedDials_; }

    // IPhoneGui
    void SetEventHandler(IPhoneGuiEventHandler* handler) override;
    void OnCallStateChanged(ICallItem* item) override;
    void ResetLine(ICallItem* item) override;
    void OnPhoneStatusChanged(IPhoneStatus* status) override;
    void OnError(int code) override;
    void SetSpareValue(int32_t value) override;
    int GetFreeLine() override;
    bool OnSubscriptionFinished() override;
    void SetMessageWaiting(int newMessages, int oldMessages) override;
    bool IsMuted() override { return false; }
    bool IsRecording() override { return false; }
    int GetVolume() override;
    int GetCurrentLine() override { return 0; }
    IPhoneStatus* GetPhoneStatus() override { return &status_; }
    void Shutdown() override;
    void stunCheckResult(const char* mappedAddress, int mappedPort, int attemptsLeft) override;
    void stunCheckFailed(const char* stunServer, int attemptsLeft) override;
    void OnTunnelInfo(const TunnelInfo* info) override;
    void GetCallItem(CallItemWrap& destination, int line) override;

private:
    class Status : public IPhoneStatus {
    public:
        int32_t GetState() const override { return state.load(); }
        bool IsRegistered() const override { return state.load() == kPhoneRegistered; }
        bool IsOnline() const override { return true; }
        bool IsInQueues() const override { return false; }
        void SetCode(int32_t value) override { code.store(value); }
        int32_t GetCode() const override { return code.load(); }
        std::atomic<int32_t> state{kPhoneNotConnected};
        std::atomic<int32_t> code{0};
    };

    class SpeedDials : public ISpeedDialList {
    public:
        explicit SpeedDials(HeadlessWindow& owner) : owner_(owner) {}
        void Load(const std::string& fileName) override;
        bool GetEntry(int index, std::string& name, std::string& number) const override;
        int GetCount() const override;
        void Set(std::vector<std::pair<std::string, std::string>> entries);

    private:
        HeadlessWindow& owner_;
        mutable std::mutex lock_;
        std::vector<std::pair<std::string, std::string>> entries_;
    };

    void Record(std::string line);
    void Post(std::function<void()> work);
    void Dial(const std::string& number);
    void Exit();

    Options options_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool closed_ = false;
    std::vector<std::string> requests_;
    std::array<CallItemWrap, 3> lines_;
    bool showLines_ = false, showExtensions_ = true, showSpeedDials_ = true;
    int32_t spareValue_ = 0;
    std::atomic<int> appliedColumns_{0};
    std::atomic<IPhoneGuiEventHandler*> handler_{nullptr};
    Status status_;
    SpeedDials speedDials_{*this};
};
