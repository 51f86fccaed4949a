#pragma once
// The softphone's main window: the phone panel (display area, line buttons,
// call buttons, keypad, volume), the menu bar, the toolbar, the tray icon and
// the contact-list area. It is the window services of the application core,
// the view of the phone model, and the executor that brings the model's and
// the core's work onto the window's thread.
//
// Threads: everything that touches a widget runs on the window's thread. The
// model, the engine and the dispatcher call the view and services operations
// from their own threads; those copy their arguments and queue the work. The
// only waits across threads are the dispatcher's for the column count, which
// reads an atomic.
#include <QMainWindow>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/ISpeedDialList.h"
#include "ui/services/TelephonyBridge.h"
#include "app/core/IWindowServices.h"
#include "ui/model/IGuiExecutor.h"
#include "ui/model/IPhoneView.h"
#include "ui/model/PhoneGuiLinks.h"

class CIndicatorSet;
class CLineIndicator;
class CPhoneSettings;
class CSystemTray;
class IDialogLauncher;
class MainDlgControls;
class IPhoneEngine;
class IPresenceCollector;
class MyMenuBar;
class PhoneGui;
namespace platform {
class IProgramLauncher;
}
class QAbstractButton;
class QAction;
class QEventLoop;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QTimer;
class QToolBar;

class CMainDlg : public QMainWindow,
                 public IWindowServices,
                 public IPhoneView,
                 public IGuiExecutor,
                 public IMainWindowActions {
    Q_OBJECT
public:
    struct Options {
        CPhoneSettings* settings = nullptr;  // required
        IPhoneEngine* engine = nullptr;      // null: the window runs without a phone
        IPresenceCollector* collector = nullptr;
        IPresenceLink* presence = nullptr;
        ITunnelControl* tunnel = nullptr;
        IDialogLauncher* dialogs = nullptr;  // null: the built-in stand-ins
        std::function<std::string()> takePendingCallNumber;
        std::function<void(int& sipPort, int& firstRtp, int& lastRtp)> startPorts;
        // Register the dispatcher's callbacks at initialisation (the program does; tests need not).
        bool registerDispatcher = true;
        // Whether the desktop has a notification area now; empty: ask Qt.
        std::function<bool()> trayAvailable;
        // Started with "maximized": the window may show itself at once.
        bool mayShow = false;
        // Connect to a telephony bridge on the profile's port (tests need not).
        bool telephonyBridge = true;
        // Starts the user's program on an incoming call; null: none is started.
        platform::IProgramLauncher* launcher = nullptr;
        // Told, one line each, what the window is asked from outside: "running",
        // "dial <number>", "restore", "exit", "close". May be empty.
        std::function<void(const std::string&)> announce;
        // Opens a web page (the Online Help); empty: the desktop's browser.
        std::function<void(const std::string& url)> openUrl;
    };

    explicit CMainDlg(Options options, QWidget* parent = nullptr);
    ~CMainDlg() override;

    // The window's initialisation, in its fixed order; RunModal runs it first.
    // Tests call it alone and drive the window without a loop of its own.
    void Initialize();
    bool IsInitialised() const { return initialised_; }

    // IWindowServices
    int RunModal() override;
    void PostExitCommand() override;
    void PostRestore() override;
    void PostDialNumber(const std::string& number) override;
    void PostLayoutRequest() override;
    int GetAppliedColumnCount() const override { return appliedColumns_.load(); }
    void PostWrongVersionNotice() override;
    void PostClose() override;
    void PostQueuesRefresh() override;
    void PostRestartNotice() override;
    void GetViewFilter(bool& showLines, bool& showExtensions, bool& showSpeedDials) const override;
    void UpdateScrollRange(int count) override;
    void RefreshContactLists() override;
    IPhoneGui* GetPhoneGui() override;
    void UpdateOwnPresence(const PresenceEntry& entry) override;
    void OnCallPresence(const PresenceCallEntry& call) override;
    ISpeedDialList& GetSpeedDialList() override;

    // IPhoneView (any thread; queued)
    void SetStatusText(const ViewText& line, int code) override;
    void SetPresenceText(const ViewText& text) override;
    void SetRegistrationLabel(const std::string& text) override;
    void SetDialEditText(const std::string& text) override;
    void SetCommandEnabled(ViewCommand command, bool enabled) override;
    void SetCommandChecked(ViewCommand command, bool checked) override;
    void SetMuteButtonMuted(bool muted) override;
    void SetVolumeSlider(int volume) override;
    void ShowMessageWaiting(bool shown) override;
    void StartLineResetTimer() override;
    void AddHistoryEntry(const HistoryEntry& entry) override;
    void ScrollContactListsToTop() override;
    void ShowRingingNotice(const ViewText& title, const std::string& caller) override;
    void HideRingingNotice() override;
    void ShowTunnelStatus(const TunnelInfo& info) override;

    // IGuiExecutor (any thread)
    void Post(std::function<void()> work) override;
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> work) override;

    // IMainWindowActions
    void DoLogin(bool forceDialog) override;
    void NotifyIncomingCall(const std::string& caller) override;

    // The model the window drives.
    PhoneGui& Phone() { return *phone_; }
    CPhoneSettings& Settings() { return *options_.settings; }
    // The action of a command id; null for an unknown id.
    QAction* Action(int id) const;
    // The button of a command id (keypad, lines, call buttons); null when none.
    QAbstractButton* Button(int id) const;
    QWidget* Control(int id) const;
    QLineEdit* DialEdit() const { return dialEdit_; }
    CIndicatorSet* Indicators() const { return indicators_; }
    CLineIndicator* LineIndicator(int line) const { return lineIndicators_[static_cast<size_t>(line)]; }
    MyMenuBar* MenuBarControl() const { return menuBar_; }
    QToolBar* ToolBar() const { return toolBar_; }
    CSystemTray* Tray() const { return tray_; }
    QWidget* Panel() const { return panel_; }
    bool MayShow() const { return mayShow_; }
    bool DialEditActive() const { return dialEditActive_; }
    unsigned BlinkTick() const { return tick_; }
    bool Blinking() const;
    bool TrayAvailable() const;
    std::vector<HistoryEntry> History() const { return history_; }
    std::string StatusKey() const { return statusKey_; }

    // Operations other parts of the window use.
    void RunCommand(int id);
    // Ends the queues window (its close box and Ctrl+Q in it come here).
    void OnCloseQueues();
    void RestoreWindow();
    void UpdateLineIcons();
    void ApplyTexts();
    void LoadSkin();
    void LayoutSoftPhone();
    void LayoutDeskPhone();
    void ApplyPhoneMode();
    void SetPhoneMode(int mode);
    void LayoutContactLists();
    // Prev Page and Next Page usable as the contact lists' pages allow.
    void ShowContactListPages(int page, int lastPage);
    // The soft- or desk-phone layout of the controls, and the window fitted to it.
    void ArrangeForMode(bool softPhone);
    void InsertDialText(const std::string& text);
    void ClearDialEdit();
    void SelectLineByIndex(int line);
    void MakeCallTo(const std::string& number);
    void DialFromEdit();
    void FillDialFromList(const std::string& number, const std::string& callReference);
    bool SetKeyPressedLook(int id, bool down, bool onlyIfEnabled);
    void SetTrayBlocked(bool blocked);
    // Runs a modal dialog with the tray menu blocked, also when it throws.
    template <class F>
    auto WithTrayBlocked(F&& run) -> decltype(run());
    // Shows a message box without stopping the caller; tests read the last one.
    void ShowMessage(const std::string& text);
    void ShowRestartNotice();
    std::string LastMessage() const { return lastMessage_; }
    // The window's own text lookup (the settings' language file, else English).
    std::string Text(const char* key, const char* english) const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class EmptySpeedDials;

    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void BuildPanel();
    QAction* NewAction(int id, const QString& text, bool checkable = false);
    QPushButton* NewButton(int id, const QString& text, bool checkable = false);
    void ApplyPlaces(bool softPhone);
    // The first six toolbar buttons, the call commands.
    void ShowCallButtonsOnToolBar(bool shown);
    void FitWindow();
    void SetViewChecks();

    // Commands.
    void OnKeypad(int id);
    void OnSelectLine(int line);
    void OnHangUp();
    void OnMakeCall();
    void OnTransferMode();
    void OnTransfer(int mode);
    void OnMute();
    void SetAvailability(bool online);
    void OnQueue(bool login);
    void OnViewToggle(int id);
    void OnAddColumn();
    void OnRemoveColumn();
    void OnHistory();
    void OnShowQueues();
    void OnSpeedDials();
    void OnAbout();
    void OnOnlineHelp();
    void OnHideShow();
    void OnExit();
    void OnPreferences();
    void OnConnectionSettings();
    void OnDialEditChanged();
    void OnVolumeReleased();
    void OnBlinkTimer();
    void OnLineResetTimer();
    void OnEngineStopped();
    void OnTapiRequest(const std::string& destination);
    void Announce(const std::string& line);
    bool Registered() const;
    bool LineConnected() const;
    void UpdateDialEditActive();
    bool HandleKey(QObject* target, QKeyEvent* key, bool down);
    void HideToTray();
    void ShowFromTray();

    Options options_;
    std::unique_ptr<IDialogLauncher> ownDialogs_;
    IDialogLauncher* dialogs_ = nullptr;
    std::unique_ptr<PhoneGui> phone_;
    std::unique_ptr<EmptySpeedDials> emptySpeedDials_;

    // Posting: refused once the window is being destroyed. The work itself
    // waits in our own queue under postLock_ and the window's thread is only
    // woken to run it: a functor handed to Qt's queued call would be shared
    // between the two threads through reference counts inside Qt, out of
    // sight of our locks.
    std::shared_ptr<std::mutex> postLock_;
    std::shared_ptr<bool> accepting_;
    std::deque<std::function<void()>> posted_;
    Q_INVOKABLE void RunPosted();

    std::map<int, QAction*> actions_;
    std::map<int, QAbstractButton*> buttons_;
    std::map<int, QWidget*> controls_;
    MyMenuBar* menuBar_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QAction* toolBarCallsEnd_ = nullptr;  // the separator after the call buttons
    QMenu* fileMenu_ = nullptr;
    QMenu* actionMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QMenu* statusMenu_ = nullptr;
    QMenu* queueMenu_ = nullptr;
    QMenu* connectionMenu_ = nullptr;
    QWidget* panel_ = nullptr;
    QGroupBox* displayFrame_ = nullptr;
    QLabel* registrationLabel_ = nullptr;
    QLineEdit* dialEdit_ = nullptr;
    QLabel* statusLine_ = nullptr;
    CIndicatorSet* indicators_ = nullptr;
    QLabel* profileName_ = nullptr;
    QLabel* presence_ = nullptr;
    std::array<CLineIndicator*, 3> lineIndicators_{};
    QSlider* volume_ = nullptr;
    QLabel* volumeIcon_ = nullptr;
    QLabel* productLabel_ = nullptr;
    CSystemTray* tray_ = nullptr;
    QTimer* blinkTimer_ = nullptr;      // 250 ms, while a line blinks
    QTimer* lineResetTimer_ = nullptr;  // 4 s after a call ended
    QTimer* queuesTimer_ = nullptr;     // 1 s while the queues dialog is open
    QEventLoop* loop_ = nullptr;
    tapi::BridgeLink bridge_;

    bool initialised_ = false;
    bool mayShow_ = false;
    bool closed_ = false;
    bool dialEditActive_ = true;
    bool filtering_ = false;
    unsigned tick_ = 0;
    std::string statusKey_;
    std::string presenceKey_;
    std::string lastMessage_;
    std::vector<HistoryEntry> history_;
    std::atomic<int> appliedColumns_{0};
    std::atomic<bool> showLines_{false};
    std::atomic<bool> showExtensions_{true};
    std::atomic<bool> showSpeedDials_{true};
    // The call and login paths; destroyed first, with no request in flight.
    std::unique_ptr<MainDlgControls> callPaths_;
};

template <class F>
auto CMainDlg::WithTrayBlocked(F&& run) -> decltype(run()) {
    struct Unblock {
        CMainDlg& self;
        ~Unblock() { self.SetTrayBlocked(false); }
    };
    SetTrayBlocked(true);
    Unblock unblock{*this};
    return run();
}
