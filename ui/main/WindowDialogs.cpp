#include "ui/main/WindowDialogs.h"

#include <QApplication>

#include "app/PhoneSettings.h"
#include "app/core/MainApp.h"
#include "app/core/SpeedDialList.h"
#include "platform/ServiceControl.h"
#include "platform/SoundDevice.h"
#include "ui/dialogs/CLoginDlg.h"
#include "ui/dialogs/CSetNetworkPage.h"
#include "ui/dialogs/CSetPreferencesPage.h"
#include "ui/dialogs/ConnectionActions.h"
#include "ui/dialogs/HistoryDlg.h"
#include "ui/dialogs/HistoryFile.h"
#include "ui/dialogs/QueueSource.h"
#include "ui/dialogs/QueuesDlg.h"
#include "ui/dialogs/SpeedDialsDlg.h"
#include "ui/main/MainDlg.h"
#include "ui/model/PhoneGui.h"
#include "ui/services/TunnelServiceControl.h"

WindowDialogs::WindowDialogs(Links links)
    : CallDialogs(links.snapshot), links_(std::move(links)) {}

WindowDialogs::~WindowDialogs() { delete queues_.data(); }

IConnectionActions& WindowDialogs::ConnectionActions(CMainDlg& window) {
    if (!connectionActions_) {
        platform::IServiceControl* service = links_.tunnelService;
        if (!service) {
            ownTunnelService_ = tunnelsvc::MakeServiceControl();
            service = ownTunnelService_.get();
        }
        tunnel_ = std::make_unique<tunnelsvc::Environment>(*service);
        // The restart blocks the window for seconds: it says so with the wait cursor.
        tunnel_->busy = [](bool busy) {
            if (busy)
                QApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QApplication::restoreOverrideCursor();
        };
        connectionActions_ = std::make_unique<PhoneGuiConnectionActions>(window.Phone(), *tunnel_);
    }
    return *connectionActions_;
}

bool WindowDialogs::RunLoginDialog(CMainDlg& window) {
    const CMainApp* app = GetMainApp();
    CLoginDlg dialog(*links_.settings, &ConnectionActions(window), app && app->multiInstance, &window);
    // Its Settings button opens the connection settings, which follow the
    // tunnel's status like the ones opened from the menu.
    dialog.SetNetworkPageWatcher([this](CSetNetworkPage* page) { network_ = page; });
    return dialog.exec() == QDialog::Accepted;
}

bool WindowDialogs::RunConnectionSettings(CMainDlg& window) {
    CSetNetworkPage dialog(*links_.settings, &ConnectionActions(window), &window);
    network_ = &dialog;
    const bool ok = dialog.exec() == QDialog::Accepted;
    network_ = nullptr;
    return ok;
}

void WindowDialogs::ShowTunnelStatus(const TunnelInfo& info) {
    if (network_) network_->ShowTunnelStatus(info);
}

bool WindowDialogs::RunPreferences(CMainDlg& window) {
    const std::shared_ptr<platform::SoundSystem> sound = links_.sound ? links_.sound() : nullptr;
    CSetPreferencesPage::Links links;
    links.sound = sound.get();
    links.autostart = links_.autostart;
    links.phoneState = window.Phone().GetPhoneStatus()->GetState();
    links.openUrl = links_.openUrl;
    links.chooseProgram = links_.chooseProgram;
    CSetPreferencesPage dialog(*links_.settings, std::move(links), &window);
    return dialog.exec() == QDialog::Accepted;
}

void WindowDialogs::RunHistory(CMainDlg& window, const std::vector<HistoryEntry>& history) {
    CHistoryDlg dialog(
        &window, history, window.Phone().GetOwnExtension(),
        [&window](const std::string& number) { window.MakeCallTo(number); }, links_.settings);
    dialog.exec();
}

std::vector<HistoryEntry> WindowDialogs::LoadHistory() {
    // Without a user folder the file would land in whatever folder the
    // program was started from.
    if (links_.settings->userDataFolder.empty()) return {};
    const std::string path = HistoryFilePath(links_.settings->userDataFolder);
    {
        std::lock_guard guard(historyLock_);
        historyPath_ = path;
    }
    return LoadHistoryFile(path);
}

void WindowDialogs::SaveHistoryEntry(const HistoryEntry& entry) {
    // One call at a time, in the order they ended.
    std::lock_guard guard(historyLock_);
    if (!historyPath_.empty()) AppendHistoryFile(historyPath_, entry);
}

ISpeedDialList* WindowDialogs::SpeedDials() {
    SpeedDialList* list = links_.speedDials;
    if (!list) return nullptr;
    // The user folder is known only once the settings are read, after the
    // window is made.
    const std::string& folder = links_.settings->userDataFolder;
    if (!folder.empty() && list->GetDataFolder() != folder) list->SetDataFolder(folder);
    return list;
}

bool WindowDialogs::RunSpeedDials(CMainDlg& window) {
    SpeedDialList* list = static_cast<SpeedDialList*>(SpeedDials());
    CSpeedDialsDlg dialog(&window, list, links_.settings);
    if (dialog.exec() != QDialog::Accepted || !list) return false;
    list->Save(SpeedDialList::kFileName);
    return true;
}

void WindowDialogs::OpenQueues(CMainDlg& window) {
    if (!queues_) {
        queues_ = new CQueuesDlg(&window, links_.collector ? MakeQueueSource(*links_.collector) : QueueSource{},
                                 links_.settings);
        queues_->setAttribute(Qt::WA_DeleteOnClose, false);
        QObject::connect(queues_, &CQueuesDlg::closeRequested, &window, [&window] { window.OnCloseQueues(); });
    }
    // Opening, or choosing the command again, brings it up on top with its
    // check box saying so; the user may turn that off afterwards.
    queues_->SetAlwaysOnTop(true);
    queues_->show();
    queues_->raise();
    queues_->activateWindow();
}

QWidget* WindowDialogs::QueuesWindow() const { return queues_.data(); }

bool WindowDialogs::QueuesOpen() const { return queues_ != nullptr; }

void WindowDialogs::RefreshQueues() {
    if (queues_) queues_->Refresh();
}

void WindowDialogs::CloseQueues() {
    if (!queues_) return;
    CQueuesDlg* dialog = queues_;
    queues_ = nullptr;
    dialog->hide();
    // Its close signal may be what brought us here.
    dialog->deleteLater();
}
