#pragma once
// The Queues window: a modeless window beside the main window listing every
// call queue with the calls waiting in it or being served and how long they
// have waited. It reads the queues once a second while it is open and again
// on every RequestRefresh (the presence refresh asks after each batch).
//
// Closing it (the close button or Ctrl+Q) does not destroy it: it emits
// closeRequested, and the main window ends and deletes it. Escape does not
// close it. Keys it does not use go to the shortcuts the owner added to it
// with addAction.
#include <QDialog>
#include <atomic>
#include <string>

#include "ui/dialogs/QueueRows.h"

class CPhoneSettings;
class CReportCtrl;
class QCheckBox;
class QTimer;

class CQueuesDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 1000;

    // settings: where the texts come from; null for the English ones.
    CQueuesDlg(QWidget* parent, QueueSource source, const CPhoneSettings* settings);

    // Rebuilds the rows now (window thread).
    void Refresh();
    // From any thread: a Refresh queued to the window's thread; requests made
    // while one is pending are merged into it.
    void RequestRefresh();

    void SetAlwaysOnTop(bool on);
    bool IsAlwaysOnTop() const { return onTop_; }

    CReportCtrl* List() const { return list_; }
    QCheckBox* OnTopBox() const { return onTopBox_; }

signals:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void LayoutColumns();

    QueueSource source_;
    std::string queueCallText_;
    CReportCtrl* list_ = nullptr;
    QCheckBox* onTopBox_ = nullptr;
    QTimer* timer_ = nullptr;
    bool onTop_ = false;
    std::atomic<bool> refreshPending_{false};
};
