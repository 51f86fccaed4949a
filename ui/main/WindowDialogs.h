#pragma once
// Every dialog the main window opens: the call paths' dialogs and contact
// lists of CallDialogs, plus login, connection settings,
// preferences, call history, the queues window and speed dials.
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ui/dialogs/CSetNetworkPage.h"
#include "ui/dialogs/QueuesDlg.h"
#include "ui/main/CallDialogs.h"

class CPhoneSettings;
class CPresenceCollector;
class IConnectionActions;
class SpeedDialList;
namespace platform {
class IAutostart;
class IServiceControl;
class SoundSystem;
}  // namespace platform
namespace tunnelsvc {
struct Environment;
}

class WindowDialogs : public CallDialogs {
public:
    struct Links {
        CPhoneSettings* settings = nullptr;  // required
        // What the contact lists show after the presence refresh.
        std::function<ContactListSnapshot()> snapshot;
        // The queues the queues window lists; null: it stays empty.
        const CPresenceCollector* collector = nullptr;
        // The speed dials; null: the window keeps an empty list and the
        // dialog changes nothing.
        SpeedDialList* speedDials = nullptr;
        // The preferences' device lists, asked for each time the dialog
        // opens (the sound system starts only then); empty or null: no devices.
        std::function<std::shared_ptr<platform::SoundSystem>()> sound;
        // The preferences' "start at log-in"; may be null.
        platform::IAutostart* autostart = nullptr;
        // The tunnel service the connection settings restart on Reconnect;
        // null: the system's own.
        platform::IServiceControl* tunnelService = nullptr;
        // The preferences' browser and program chooser; empty: the desktop's.
        std::function<bool(const std::string&)> openUrl;
        std::function<std::string(QWidget*)> chooseProgram;
    };

    explicit WindowDialogs(Links links);
    ~WindowDialogs() override;

    bool RunLoginDialog(CMainDlg& window) override;
    bool RunConnectionSettings(CMainDlg& window) override;
    bool RunPreferences(CMainDlg& window) override;
    void ShowTunnelStatus(const TunnelInfo& info) override;
    void RunHistory(CMainDlg& window, const std::vector<HistoryEntry>& history) override;
    std::vector<HistoryEntry> LoadHistory() override;
    void SaveHistoryEntry(const HistoryEntry& entry) override;
    bool RunSpeedDials(CMainDlg& window) override;
    ISpeedDialList* SpeedDials() override;
    void OpenQueues(CMainDlg& window) override;
    bool QueuesOpen() const override;
    void RefreshQueues() override;
    void CloseQueues() override;
    QWidget* QueuesWindow() const override;

    CQueuesDlg* Queues() const { return queues_; }

private:
    IConnectionActions& ConnectionActions(CMainDlg& window);

    Links links_;
    std::unique_ptr<platform::IServiceControl> ownTunnelService_;
    std::unique_ptr<tunnelsvc::Environment> tunnel_;
    std::unique_ptr<IConnectionActions> connectionActions_;
    // The open Connection Settings dialog, for the tunnel state.
    QPointer<CSetNetworkPage> network_;
    QPointer<CQueuesDlg> queues_;
    // The file LoadHistory read; calls end on the engine's thread.
    std::mutex historyLock_;
    std::string historyPath_;
};
