/*
 * Builds a five-column list from a history view made from the copied entries, then sizes the
 * columns and the window to fit them. Redial and double-click are wired to the call callback.
 * Redial calls the number of the view's chosen row, and a double-click calls the entry at the
 * clicked row. Both then close the dialog through accept.
 */
#include "ui/dialogs/HistoryDlg.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/PhoneSettings.h"
#include "ui/dialogs/CallListIcons.h"
#include "ui/dialogs/DialogText.h"

CHistoryDlg::CHistoryDlg(QWidget* parent, const std::vector<HistoryEntry>& history, std::string ownNumber,
                         MakeCall makeCall, const CPhoneSettings* settings)
    : QDialog(parent), history_(history), ownNumber_(std::move(ownNumber)), makeCall_(std::move(makeCall)) {
    setWindowTitle(DialogText(settings, "dlg.hist.title", "Call History"));

    list_ = new QTreeWidget(this);
    list_->setObjectName("historyList");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setIconSize(QSize(16, 16));
    list_->setColumnCount(5);
    list_->setHeaderLabels({DialogText(settings, "dlg.hist.from", "From"), DialogText(settings, "dlg.hist.to", "To"),
                            DialogText(settings, "dlg.hist.dur", "Duration"), DialogText(settings, "dlg.hist.time", "Date and Time"),
                            DialogText(settings, "dlg.hist.dir", "Direction")});
    // Centres the header of the Direction column to match its cells.
    list_->headerItem()->setTextAlignment(4, Qt::AlignCenter);
    // Without stretching, the widths computed below are kept as they are.
    list_->header()->setStretchLastSection(false);

    const QList<QIcon> icons = HistoryCallIcons();
    const QString out = DialogText(settings, "dlg.hist.outgoing", "Out");
    const QString in = DialogText(settings, "dlg.hist.incoming", "In");
    // The view is built from the copy, so its rows and redialRow stay valid while the dialog is
    // open.
    view_ = BuildHistoryView(history_, ownNumber_);
    for (const HistoryRow& row : view_.rows) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromStdString(row.from));
        // QList::value gives an empty icon for an index outside the list, so an unknown image
        // shows no picture.
        item->setIcon(0, icons.value(row.image));
        item->setText(1, QString::fromStdString(row.to));
        item->setText(2, QString::fromStdString(row.duration));
        item->setText(3, QString::fromStdString(row.date));
        item->setText(4, row.outgoing ? out : in);
        item->setTextAlignment(4, Qt::AlignCenter);
    }
    // The given widths, widened where a header or a row would be cut.
    const int widths[] = {108, 108, 60, 90, 60};
    int total = 0;
    for (int c = 0; c < 5; ++c) {
        list_->resizeColumnToContents(c);
        // The width is the largest of the given width, the content width plus 8, and the header's
        // hint. For example, if "From" content measures 120, the column gets max(108, 128, hint).
        const int width = std::max({widths[c], list_->columnWidth(c) + 8, list_->header()->sectionSizeHint(c)});
        list_->setColumnWidth(c, width);
        total += width;
    }
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { OnDoubleClick(item); });

    redial_ = new QPushButton(DialogText(settings, "dlg.hist.redial", "Redial"), this);
    // A negative redialRow means there is no call to redial, so the button stays off.
    redial_->setEnabled(view_.redialRow >= 0);
    connect(redial_, &QPushButton::clicked, this, &CHistoryDlg::OnRedial);
    close_ = new QPushButton(DialogText(settings, "dlg.hist.btn.ok", "&Close"), this);
    // Enter closes the dialog.
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(redial_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    // Room for the five columns without a horizontal scroll bar.
    resize(total + 50, 320);
}

void CHistoryDlg::OnRedial() {
    if (view_.redialRow < 0) return;
    // Redial calls the "to" number of the view's chosen row, and the dialog closes even when no
    // callback is set.
    if (makeCall_) makeCall_(view_.rows[static_cast<size_t>(view_.redialRow)].to);
    accept();
}

void CHistoryDlg::OnDoubleClick(QTreeWidgetItem* item) {
    // The list row number is used directly as the index into the copied history.
    const int row = item ? list_->indexOfTopLevelItem(item) : -1;
    if (row < 0 || static_cast<size_t>(row) >= history_.size()) return;
    // HistoryCallTarget picks the number to call from the entry and the user's own number.
    if (makeCall_) makeCall_(HistoryCallTarget(history_[static_cast<size_t>(row)], ownNumber_));
    accept();
}
