#pragma once
// The main window's way to the dialogs and panels other parts of the window
// layer build (login, settings, preferences, history, queues, speed dials,
// transfer assistant, About, answer popup, contact lists). The window calls
// only these; each part plugs in by overriding its operations. The defaults
// do the least that keeps the window usable: dialogs that do not exist yet
// report "cancelled" and change nothing.
#include <string>
#include <vector>

#include "ui/model/HistoryEntry.h"

class CMainDlg;
class ISpeedDialList;
class QWidget;
struct TunnelInfo;

class IDialogLauncher {
public:
    virtual ~IDialogLauncher() = default;

    // Modal dialogs; true when the user confirmed. The window blocks its tray
    // menu around each call.
    virtual bool RunLoginDialog(CMainDlg& window) { (void)window; return false; }
    // The Connection Settings dialog; the window shows the tunnel state on it
    // through ShowTunnelStatus while it is open.
    virtual bool RunConnectionSettings(CMainDlg& window) { (void)window; return false; }
    // The Preferences dialog; on true it has stored its values in the settings.
    virtual bool RunPreferences(CMainDlg& window) { (void)window; return false; }
    virtual void RunAbout(CMainDlg& window) { (void)window; }
    // mode 0: blind, 1: attended.
    virtual void RunTransferAssistant(CMainDlg& window, int mode) { (void)window, (void)mode; }
    virtual void RunHistory(CMainDlg& window, const std::vector<HistoryEntry>& history) {
        (void)window, (void)history;
    }
    // On true the list is saved and the lists rebuilt.
    virtual bool RunSpeedDials(CMainDlg& window) { (void)window; return false; }
    virtual void ShowTunnelStatus(const TunnelInfo& info) { (void)info; }

    // The modeless queues dialog: opened (or raised), refreshed each second
    // while open, closed.
    virtual void OpenQueues(CMainDlg& window) { (void)window; }
    virtual bool QueuesOpen() const { return false; }
    virtual void RefreshQueues() {}
    virtual void CloseQueues() {}
    // The queues window while it is open, else null: keys typed in it are
    // the main window's as well.
    virtual QWidget* QueuesWindow() const { return nullptr; }

    // The answer popup of a ringing call; false when there is none, and the
    // window shows a balloon instead.
    virtual bool ShowAnswerPopup(CMainDlg& window, const std::string& title, const std::string& caller) {
        (void)window, (void)title, (void)caller;
        return false;
    }
    virtual void HideAnswerPopup() {}

    // The contact lists: laid out as `columns` columns inside panel starting
    // at (x, y), each width x height, 'pitch' apart.
    virtual void LayoutContactLists(QWidget& panel, int columns, int x, int y, int pitch, int width, int height) {
        (void)panel, (void)columns, (void)x, (void)y, (void)pitch, (void)width, (void)height;
    }
    // Refill the rows (called on the window's thread).
    virtual void RefreshContactLists() {}
    virtual void ScrollContactListsToTop() {}
    // Paging: the number of entries listed (before the fill that shows
    // them), and a move by delta pages (-1 back, +1 on).
    virtual void SetContactListEntryCount(int entries) { (void)entries; }
    virtual void PageContactLists(int delta) { (void)delta; }
    // The lists' header titles after a language change.
    virtual void SetContactListTitles(const std::string& number, const std::string& description) {
        (void)number, (void)description;
    }

    // The history loaded at start, newest first.
    virtual std::vector<HistoryEntry> LoadHistory() { return {}; }
    // Keeps a call that just ended where LoadHistory finds it at the next
    // start. Called on the thread that reported the call's end, at once.
    virtual void SaveHistoryEntry(const HistoryEntry& entry) { (void)entry; }
    // The process-wide speed-dial list; null: the window keeps an empty one.
    virtual ISpeedDialList* SpeedDials() { return nullptr; }
};
