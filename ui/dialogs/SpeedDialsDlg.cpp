/*
 * Edits the speed dials in an editable two-column report. The constructor copies the list's
 * entries into rows, and Add and Remove change only the rows. Close writes all rows back to the
 * list; Cancel leaves the list untouched.
 */
#include "ui/dialogs/SpeedDialsDlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/PhoneSettings.h"
#include "app/core/SpeedDialList.h"
#include "ui/dialogs/CallListIcons.h"
#include "ui/dialogs/DialogText.h"
#include "ui/widgets/ReportCtrl.h"

CSpeedDialsDlg::CSpeedDialsDlg(QWidget* parent, SpeedDialList* list, const CPhoneSettings* settings)
    : QDialog(parent), speedDials_(list), newEntryText_("New Speed Dial") {
    setWindowTitle(DialogText(settings, "dlg.spdials.title", "SpeedDials"));

    list_ = new CReportCtrl(this);
    list_->setObjectName("speedDialList");
    list_->SetGridLines(true);
    list_->SetColumnHeader(QString("%1, 180;%2, 170;")
                               .arg(DialogText(settings, "dlg.spdials.name", "Name"), DialogText(settings, "dlg.spdials.number", "Number")));
    list_->SetImageList(SpeedDialIcons());
    list_->SetEditable(true);

    close_ = new QPushButton(DialogText(settings, "dlg.spdials.close", "&Close"), this);
    cancel_ = new QPushButton(DialogText(settings, "dlg.spdials.cancel", "&Cancel"), this);
    add_ = new QPushButton(DialogText(settings, "dlg.spdials.add.btn", "Add"), this);
    remove_ = new QPushButton(DialogText(settings, "dlg.spdials.remove.btn", "Remove"), this);
    // Enter belongs to the cell editor; no button takes it.
    for (QPushButton* button : {close_, cancel_, add_, remove_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(add_, &QPushButton::clicked, this, &CSpeedDialsDlg::OnAdd);
    connect(remove_, &QPushButton::clicked, this, &CSpeedDialsDlg::OnRemove);
    connect(close_, &QPushButton::clicked, this, &CSpeedDialsDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CSpeedDialsDlg::reject);

    // With a null list the table starts empty and Close saves nothing.
    if (speedDials_) {
        int row = 0;
        for (const SpeedDialList::Entry& entry : speedDials_->GetEntries()) {
            // Rows are appended, so they keep the list's order.
            row = list_->InsertItem(list_->GetItemCount(), QString::fromStdString(entry.name));
            list_->SetItemText(row, 1, QString::fromStdString(entry.number));
            list_->SetItemImage(row, 0, 0);
        }
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(180 + 170 + 50, 300);
}

void CSpeedDialsDlg::OnAdd() {
    const int row = list_->InsertItem(list_->GetItemCount(), newEntryText_);
    // A negative row means the insert failed, so the new row is not set up.
    if (row < 0) return;
    list_->SetItemText(row, 1, QString());
    list_->SetItemImage(row, 0, 0);
    list_->EnsureVisible(row);
}

void CSpeedDialsDlg::OnRemove() {
    // The selected count is taken first. Each pass deletes the first selected row and rescans from
    // the top, because deleting shifts the later rows' indexes.
    const int selected = list_->GetItemCount(kReportSelected);
    for (int i = 0; i < selected; ++i) {
        for (int row = 0; row < list_->GetItemCount(); ++row) {
            if (list_->GetItemState(row) & kReportSelected) {
                list_->DeleteItem(row, false);
                break;
            }
        }
    }
}

void CSpeedDialsDlg::accept() {
    // A cell still being edited holds what the user typed last.
    list_->EndEdit(true);
    if (speedDials_) {
        std::vector<SpeedDialList::Entry> entries;
        for (int row = 0; row < list_->GetItemCount(); ++row)
            entries.push_back({list_->GetItemText(row, 0).toStdString(), list_->GetItemText(row, 1).toStdString()});
        // Replaces the whole list with the rows in display order, including rows left with the
        // new-entry name or an empty number.
        speedDials_->SetEntries(std::move(entries));
    }
    QDialog::accept();
}
