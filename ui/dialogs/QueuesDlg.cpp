/*
 * Builds the Queues window: a read-only report list fed by the queue source, plus an always-on-top
 * check box. Rows are rebuilt by Refresh, which runs once in the constructor. After that it runs
 * on a timer that ticks only while the window is shown, and on RequestRefresh posts from other
 * threads, which an atomic flag merges. Close attempts become closeRequested signals.
 */
#include "ui/dialogs/QueuesDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "app/PhoneSettings.h"
#include "ui/dialogs/CallListIcons.h"
#include "ui/dialogs/DialogText.h"
#include "ui/widgets/ReportCtrl.h"

namespace {

const QColor kQueueText(60, 120, 220);
const QColor kQueueBack(220, 220, 220);

}  // namespace

CQueuesDlg::CQueuesDlg(QWidget* parent, QueueSource source, const CPhoneSettings* settings)
    : QDialog(parent), source_(std::move(source)) {
    setModal(false);
    setWindowTitle(DialogText(settings, "dlg.queues.title", "Queues"));
    queueCallText_ = DialogText(settings, "dlg.queues.quecall", "Queue call").toStdString();

    list_ = new CReportCtrl(this);
    list_->setObjectName("queuesList");
    // Nothing here is chosen or edited: no focus frame on a row.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->SetGridLines(true);
    list_->SetColumnHeader(QString("%1, 230;%2, 100;")
                               .arg(DialogText(settings, "dlg.queues.agents", "Agents"), DialogText(settings, "dlg.queues.call", "Call")));
    list_->SetImageList(QueueIcons());
    list_->SetEditable(false);
    list_->SetSortSeparator("Group");
    list_->SetSortable(false);

    onTopBox_ = new QCheckBox(DialogText(settings, "dlg.queues.ontop", "Always on top"), this);
    // Toggles from the stored onTop_ rather than the box's state, and SetAlwaysOnTop then sets the
    // box itself.
    connect(onTopBox_, &QCheckBox::clicked, this, [this] { SetAlwaysOnTop(!onTop_); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 5);
    layout->addWidget(list_, 1);
    auto* boxRow = new QHBoxLayout;
    boxRow->setContentsMargins(10, 0, 10, 0);
    boxRow->addWidget(onTopBox_);
    boxRow->addStretch(1);
    layout->addLayout(boxRow);

    // Ctrl+Q is the main window's Show Queues key; here it closes.
    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(close, &QShortcut::activated, this, &CQueuesDlg::closeRequested);

    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshIntervalMs);
    connect(timer_, &QTimer::timeout, this, &CQueuesDlg::Refresh);

    resize(350, 260);
    Refresh();
    SetAlwaysOnTop(false);
}

void CQueuesDlg::Refresh() {
    // Cleared before reading, so a request arriving during this rebuild queues one more Refresh
    // instead of being lost.
    refreshPending_.store(false);
    const std::vector<QueueRow> rows = source_ ? BuildQueueRows(source_(), queueCallText_) : std::vector<QueueRow>{};
    // Updates are held off so the many cell changes repaint once.
    list_->setUpdatesEnabled(false);
    int written = 0;
    for (const QueueRow& row : rows) {
        const int index = written;
        // Existing rows are rewritten in place, and new rows are inserted only past the current
        // count.
        if (index >= list_->GetItemCount())
            list_->InsertItem(index, QString::fromStdString(row.agent));
        else
            list_->SetItemText(index, 0, QString::fromStdString(row.agent));
        list_->SetItemText(index, 1, QString::fromStdString(row.call));
        list_->SetItemImage(index, 0, row.image);
        list_->SetItemTextColor(index, -1, row.isQueue ? kQueueText : QColor(Qt::black), false);
        list_->SetItemBkColor(index, -1, row.isQueue ? kQueueBack : QColor(Qt::white), false);
        ++written;
    }
    // Surplus rows are deleted from the end, so the remaining indexes never shift.
    for (int index = list_->GetItemCount() - 1; index >= written; --index) list_->DeleteItem(index);
    list_->setUpdatesEnabled(true);
    list_->viewport()->update();
}

void CQueuesDlg::RequestRefresh() {
    // exchange returns the previous flag; if a Refresh is already queued, this request rides on
    // it.
    if (refreshPending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, &CQueuesDlg::Refresh, Qt::QueuedConnection);
}

void CQueuesDlg::SetAlwaysOnTop(bool on) {
    onTop_ = on;
    onTopBox_->setChecked(on);
    // Flags are changed only on a real change, because setting them hides a visible window.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != on) {
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
        // Changing the flags hides a shown window.
        if (visible) show();
    }
}

void CQueuesDlg::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window alive; the owner decides on the signal.
    event->ignore();
    emit closeRequested();
}

void CQueuesDlg::keyPressEvent(QKeyEvent* event) {
    // Escape would close the dialog; this window closes only on request.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CQueuesDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutColumns();
}

void CQueuesDlg::LayoutColumns() {
    const int width = list_->viewport()->width();
    list_->setColumnWidth(0, width * 60 / 100);
    // The split is 60/40 of the viewport; width 301 gives 180 and 121, so the rounding remainder
    // goes to the second column.
    list_->setColumnWidth(1, width - width * 60 / 100);
}

void CQueuesDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    LayoutColumns();
    // Polling runs only while shown.
    timer_->start();
}

void CQueuesDlg::hideEvent(QHideEvent* event) {
    // A hidden window stops reading the collector.
    timer_->stop();
    QDialog::hideEvent(event);
}
